#include "internal/fix/fix.h"

#include <algorithm>

#include "internal/kolva/find.h"
#include "internal/utils/utils.h"
#include "internal/wallets/in_flight.h"
#include "internal/wallets/settle_flight.h"

namespace bd::fix {

nlohmann::ordered_json FixLostResult::Json() const {
  nlohmann::ordered_json j;
  j["total_limbo"] = TotalLimbo;
  j["total_fixed"] = TotalFixed;
  j["total_skipped"] = TotalSkipped;
  j["total_awaiting_recovery"] = TotalAwaiting;
  return j;
}

FixLost::FixLost(tasks::ProgressChannel channel, tasks::TaskPtr task)
    : progressChannel(std::move(channel)), Task(std::move(task)) {}

perror::Result<FixLostResult> FixLost::Run(const logger::Context& ctx, std::string_view name) {
  const auto& log = logger::L(ctx);
  if (auto ok = wallets::RequireLocked(ctx, name, "the limbo recovery"); !ok) return perror::Fail(ok.error());
  auto loaded = wallets::Load(ctx, name, true);
  if (!loaded) {
    log.Errorf("Failed to load wallet: %s", loaded.error().Text());
    return perror::Fail(loaded.error());
  }
  Wallet = std::move(*loaded);
  FixLostResult result;
  const auto stats = Wallet->AmountStats.find(wallets::kLimbo);
  if (stats == Wallet->AmountStats.end() || stats->second == 0) {
    log.Debugf("No limbo coins to fix");
    // A record whose copies all went (a kill before its own removal).
    wallets::DropSettledRecords(ctx, *Wallet);
    return result;
  }
  // The log's total before the recovery's line: the balance of "Bank" and
  // "Fracked", unless a flight waits to be settled (its steps may have
  // begun, and a kill stopped them, before the log took them in).
  const auto& logLines = Wallet->Transactions;
  const int64_t logged = !logLines          ? static_cast<int64_t>(Wallet->Balance)
                         : logLines->empty() ? 0
                                             : logLines->back().RunningBalance;
  if (auto ok = Wallet->LoadLimbo(ctx); !ok) {
    log.Errorf("Failed to load limbo coins: %s", ok.error().Text());
    return perror::Fail(ok.error());
  }

  // The flights whose records read are settled whole; the coins of a chat
  // payment are the billing's to settle.
  flights_ = wallets::ReadFlightRecords(ctx, *Wallet);
  flightOf_.clear();
  std::set<wallets::CoinKey> billing;
  for (size_t f = 0; f < flights_.size(); ++f) {
    const auto op = flights_[f].record.op;
    for (const auto& c : flights_[f].record.coins) {
      if (op == wallets::FlightOp::ChatPay) billing.insert({c.Denomination, c.Sn});
      else if (op != wallets::FlightOp::Fix) flightOf_[{c.Denomination, c.Sn}] = f;
    }
  }
  landed_.assign(flights_.size(), {});

  std::vector<brisel::Brisel> recovery;
  for (auto& [denomination, coins] : Wallet->CoinsByDenomination) {
    for (auto& coin : coins) {
      if (coin.GetGradeStatus() != config::COIN_STATUS_LIMBO) continue;
      if (billing.contains({coin.Denomination, coin.Sn})) continue;
      result.TotalLimbo += coin.GetValue();
      if (auto ok = Wallet->ReadCoin(ctx, coin); !ok) {
        log.Errorf("Failed to read coin %d:%d: %s", coin.Denomination, coin.Sn, ok.error().Text());
        result.TotalSkipped += coin.GetValue();
        continue;
      }
      recovery.push_back(coin);
    }
  }

  held_ = wallets::NumbersOf(recovery);
  balanceChange_ = 0;
  recovered_ = 0;
  kolva::Find find(kolva::NewServant(progressChannel));
  find.batchFunction = [this](const logger::Context& c, std::span<brisel::Brisel> batch) {
    return BatchFunction(c, batch);
  };
  auto found = find.Run(ctx, recovery);
  if (!found) {
    log.Errorf("Failed to find coins: %s", found.error().Text());
    return perror::Fail(found.error());
  }
  uint64_t stored = 0;
  for (size_t f = 0; f < flights_.size(); ++f) {
    if (landed_[f].empty()) continue;
    const auto& record = flights_[f].record;
    const auto settled = record.op == wallets::FlightOp::LockerStore && !record.code.empty()
                             ? TakeBack(ctx, record, landed_[f])
                             : wallets::SettleFlight(ctx, *Wallet, record, landed_[f], held_);
    balanceChange_ += settled.balanceChange;
    recovered_ += settled.recovered;
    stored += settled.stored;
    result.TotalAwaiting += settled.awaiting;
  }
  // Coins stored in a locker are booked as the store, not as recovered.
  balanceChange_ += static_cast<int64_t>(stored);
  wallets::DropSettledRecords(ctx, *Wallet);
  if (result.TotalAwaiting > 0) {
    log.Warnf("The limbo recovery leaves %s in flight until the servers agree",
              utils::GetBalanceFloat(result.TotalAwaiting));
  }

  // The recovered coins were never counted by the log (an import records
  // only the coins that enough servers passed), nor were the coins given up
  // in an exchange taken out of it: the change is what the files hold now
  // against the log's total, booked on top of that total. Counted from the
  // files, it takes in the steps of an earlier recovery killed between two
  // of them, and none twice.
  if (auto counted = Wallet->UpdateBalance(ctx); counted) {
    balanceChange_ = static_cast<int64_t>(Wallet->Balance) + static_cast<int64_t>(stored) - logged;
  } else {
    log.Warnf("Failed to count the balance after the recovery: %s", counted.error().Text());
  }
  const auto balanceBefore = static_cast<uint64_t>(std::max<int64_t>(logged, 0));
  Wallet->Balance = balanceBefore;
  Wallet->BalanceFloat = utils::GetBalanceFloat(balanceBefore);
  const uint64_t change = balanceChange_ < 0 ? static_cast<uint64_t>(-balanceChange_)
                                             : static_cast<uint64_t>(balanceChange_);
  if (auto saved = Wallet->AppendNewTransaction(ctx, change, "RecoveredFromLimbo", "recovered", "Fix", recovery,
                                                balanceChange_ < 0);
      !saved) {
    log.Warnf("Failed to save transaction: %s", saved.error().Text());
  }
  if (stored > 0) {
    const uint64_t after = static_cast<uint64_t>(static_cast<int64_t>(balanceBefore) + balanceChange_);
    Wallet->Balance = after;
    Wallet->BalanceFloat = utils::GetBalanceFloat(after);
    if (auto saved = Wallet->AppendNewTransaction(ctx, stored, "PutToLocker", "Store", "Locker", recovery, true);
        !saved) {
      log.Warnf("Failed to save transaction: %s", saved.error().Text());
    }
  }
  // What came out of "Limbo" into the balance: a coin the servers passed
  // but whose flight waits, or that the wallet held already, is not.
  result.TotalFixed += recovered_;
  return result;
}

perror::Result<> FixLost::BatchFunction(const logger::Context& ctx, std::span<brisel::Brisel> coins) {
  const auto& log = logger::L(ctx);
  for (auto& coin : coins) {
    log.Debugf("Coin %d:%d after the find: %s %s", coin.Denomination, coin.Sn, coin.GetPownString(),
               coin.GetGradeStatusString());
    if (auto f = flightOf_.find({coin.Denomination, coin.Sn}); f != flightOf_.end()) {
      landed_[f->second].push_back(coin);  // settled with its flight, after the find
      continue;
    }
    auto it = held_.find({coin.Denomination, coin.Sn});
    const int64_t change = wallets::SettleFound(ctx, *Wallet, coin, it == held_.end() ? nullptr : &it->second);
    balanceChange_ += change;
    if (change > 0) recovered_ += static_cast<uint64_t>(change);
  }
  return {};
}

}  // namespace bd::fix
