#include "internal/fix/fix.h"
#include "internal/kolva/find.h"
#include "internal/utils/utils.h"
#include "internal/wallets/in_flight.h"

namespace bd::fix {

nlohmann::ordered_json FixLostResult::Json() const {
  nlohmann::ordered_json j;
  j["total_limbo"] = TotalLimbo;
  j["total_fixed"] = TotalFixed;
  j["total_skipped"] = TotalSkipped;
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
    return result;
  }
  // The balance of "Bank" and "Fracked", which the transaction log matches
  // before the recovery adds the coins it moves there.
  const uint64_t balanceBefore = Wallet->Balance;
  if (auto ok = Wallet->LoadLimbo(ctx); !ok) {
    log.Errorf("Failed to load limbo coins: %s", ok.error().Text());
    return perror::Fail(ok.error());
  }

  std::vector<brisel::Brisel> recovery;
  for (auto& [denomination, coins] : Wallet->CoinsByDenomination) {
    for (auto& coin : coins) {
      if (coin.GetGradeStatus() != config::COIN_STATUS_LIMBO) continue;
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
  kolva::Find find(kolva::NewServant(progressChannel));
  find.batchFunction = [this](const logger::Context& c, std::span<brisel::Brisel> batch) {
    return BatchFunction(c, batch);
  };
  auto found = find.Run(ctx, recovery);
  if (!found) {
    log.Errorf("Failed to find coins: %s", found.error().Text());
    return perror::Fail(found.error());
  }

  // The recovered coins were never counted by the log (an import records
  // only the coins that enough servers passed), nor were the coins given up
  // in an exchange taken out of it: the change is booked on top of the
  // balance before the recovery, which is what the log is checked against
  // first.
  Wallet->Balance = balanceBefore;
  Wallet->BalanceFloat = utils::GetBalanceFloat(balanceBefore);
  const uint64_t change = balanceChange_ < 0 ? static_cast<uint64_t>(-balanceChange_)
                                             : static_cast<uint64_t>(balanceChange_);
  if (auto saved = Wallet->AppendNewTransaction(ctx, change, "RecoveredFromLimbo", "recovered", "Fix", recovery,
                                                balanceChange_ < 0);
      !saved) {
    log.Warnf("Failed to save transaction: %s", saved.error().Text());
  }
  result.TotalFixed += found->CoinsFixed;
  return result;
}

perror::Result<> FixLost::BatchFunction(const logger::Context& ctx, std::span<brisel::Brisel> coins) {
  const auto& log = logger::L(ctx);
  for (auto& coin : coins) {
    log.Debugf("Coin %d:%d after the find: %s %s", coin.Denomination, coin.Sn, coin.GetPownString(),
               coin.GetGradeStatusString());
    auto it = held_.find({coin.Denomination, coin.Sn});
    balanceChange_ += wallets::SettleFound(ctx, *Wallet, coin, it == held_.end() ? nullptr : &it->second);
  }
  return {};
}

}  // namespace bd::fix
