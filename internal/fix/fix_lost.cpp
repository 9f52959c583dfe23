#include <algorithm>
#include <set>

#include "internal/fix/fix.h"
#include "internal/fix/settle.h"
#include "internal/flight/own_codes.h"
#include "internal/flight/receipt.h"
#include "internal/flight/view.h"
#include "internal/utils/utils.h"

namespace bd::fix {

nlohmann::ordered_json FixLostResult::Json() const {
  nlohmann::ordered_json j;
  j["total_limbo"] = TotalLimbo;
  j["total_fixed"] = TotalFixed;
  j["total_skipped"] = TotalSkipped;
  j["total_awaiting_recovery"] = TotalAwaiting;
  // Only when a flight waits: the answer is otherwise as it always was.
  if (!Waiting.empty()) j["flights_waiting"] = Waiting;
  return j;
}

FixLost::FixLost(tasks::ProgressChannel channel, tasks::TaskPtr task)
    : progressChannel(std::move(channel)), Task(std::move(task)) {}

namespace {

// The flights this recovery settles: not a chat payment's (its billing
// settles it against the debt it paid), nor a store whose result this
// process still holds for its caller.
bool Ours(const wallets::Wallet& wallet, const flight::FlightView& v) {
  return v.flight.owner.IsWallet() && !flight::OwnCodeHeld(wallet.Name, v.record);
}

// What a flight left to its owner holds out of the balance and its owner
// has not booked: the coins whose copies still wait in "Limbo" left the
// balance at the take-off, and the log's total counts them until the owner
// books what it settled (flight/receipt.h), which it does before their
// copies go. They are no change of this recovery.
uint64_t Aside(const logger::Context& ctx, const wallets::Wallet& wallet, const flight::FlightView& v) {
  std::optional<uint64_t> bookedValue;
  std::set<wallets::CoinKey> booked;
  const std::string receipt = flight::ReceiptOf(v);
  for (const auto& t : wallet.Transactions.value_or(std::vector<transactions::Transaction>{})) {
    if (t.ReceiptID != receipt) continue;
    bookedValue = t.Amount;
    if (auto r = wallet.GetReceipt(ctx, receipt)) {
      for (const auto& d : r->TransactionDetails) booked.emplace(d.Denomination, d.Sn);
      bookedValue.reset();
    }
    break;
  }
  uint64_t out = 0;
  for (const auto& c : v.coins) {
    if (c.coin.role == wallets::Role::Legacy || !c.copy.Read() || c.own.InBalance()) continue;
    if (!booked.contains({c.coin.Denomination, c.coin.Sn})) out += c.Value();
  }
  // A line whose receipt does not read was written right before: none of
  // the steps after it has run, and its amount is what it booked.
  if (bookedValue) out -= std::min(out, *bookedValue);
  return out;
}

}  // namespace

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
  auto open = flight::ReadOpenFlights(ctx, *Wallet);
  if (!open) return perror::Fail(open.error());

  std::vector<flight::FlightView*> views;
  uint64_t aside = 0;
  for (auto& v : open->flights) {
    if (Ours(*Wallet, v)) {
      views.push_back(&v);
    } else {
      aside += Aside(ctx, *Wallet, v);
    }
  }
  if (!open->loose.coins.empty()) views.push_back(&open->loose);
  if (views.empty()) {
    log.Debugf("No limbo coins to fix");
    return result;
  }
  for (const auto* v : views) {
    for (const auto& c : v->coins) {
      if (c.coin.role == wallets::Role::Legacy) continue;
      result.TotalLimbo += c.Value();
      if (c.copy.state == flight::FileView::State::Unreadable) result.TotalSkipped += c.Value();
    }
  }
  // The log's total before the recovery's line: the balance of "Bank" and
  // "Fracked", unless a flight waits to be settled (its steps may have
  // begun, and a kill stopped them, before the log took them in).
  const auto& logLines = Wallet->Transactions;
  const int64_t logged = !logLines          ? static_cast<int64_t>(Wallet->Balance + aside)
                         : logLines->empty() ? 0
                                             : logLines->back().RunningBalance;

  if (auto found = FindFor(ctx, views, progressChannel); !found) {
    log.Errorf("Failed to find coins: %s", found.error().Text());
    return perror::Fail(found.error());
  }
  uint64_t stored = 0;
  std::vector<brisel::Brisel> booked;
  // Settled flights end once the log has booked them.
  std::vector<flight::FlightView> ended;
  for (auto* v : views) {
    v->keepRecord = true;
    Settled settled = SettleFlight(ctx, *Wallet, std::move(*v), progressChannel);
    const auto& ends = settled.applied.ends;
    for (size_t i = 0; i < ends.size() && i < settled.view.coins.size(); ++i) {
      const auto& c = settled.view.coins[i];
      if (c.coin.role == wallets::Role::Legacy) continue;
      const uint64_t value = c.Value();
      switch (ends[i]) {
        case flight::End::Waits: result.TotalAwaiting += value; break;
        case flight::End::Stored: stored += value; break;
        case flight::End::Entered: result.TotalFixed += value; break;
        default: break;
      }
      if (i < settled.filed.size() && !settled.filed[i].Folder.empty()) booked.push_back(settled.filed[i]);
      else if (c.copy.Read()) booked.push_back(c.copy.coin);
    }
    if (!settled.applied.waits.empty()) result.Waiting.push_back(settled.applied.waits);
    if (settled.applied.recordKept) ended.push_back(std::move(settled.view));
  }
  if (result.TotalAwaiting > 0) {
    log.Warnf("The limbo recovery leaves %.8f in flight: %s", utils::GetBalanceFloat(result.TotalAwaiting),
              fmt::format("{}", fmt::join(result.Waiting, "; ")));
  }

  // Booked on top of the log's total: what the files hold now against it.
  // Counted from the files, it takes in the steps of an earlier recovery
  // killed between two of them, and none twice. Coins that went into a
  // locker whose code someone else has are booked as the store.
  int64_t change = 0;
  if (auto counted = Wallet->UpdateBalance(ctx); counted) {
    change = static_cast<int64_t>(Wallet->Balance) + static_cast<int64_t>(stored) + static_cast<int64_t>(aside) - logged;
  } else {
    log.Warnf("Failed to count the balance after the recovery: %s", counted.error().Text());
  }
  const auto balanceBefore = static_cast<uint64_t>(std::max<int64_t>(logged, 0));
  Wallet->Balance = balanceBefore;
  Wallet->BalanceFloat = utils::GetBalanceFloat(balanceBefore);
  const uint64_t amount = change < 0 ? static_cast<uint64_t>(-change) : static_cast<uint64_t>(change);
  bool inLog = true;
  if (auto saved =
          Wallet->AppendNewTransaction(ctx, amount, "RecoveredFromLimbo", "recovered", "Fix", booked, change < 0);
      !saved) {
    log.Warnf("Failed to save transaction: %s", saved.error().Text());
    inLog = false;
  }
  if (stored > 0) {
    const auto after = static_cast<uint64_t>(static_cast<int64_t>(balanceBefore) + change);
    Wallet->Balance = after;
    Wallet->BalanceFloat = utils::GetBalanceFloat(after);
    if (auto saved = Wallet->AppendNewTransaction(ctx, stored, "PutToLocker", "Store", "Locker", booked, true);
        !saved) {
      log.Warnf("Failed to save transaction: %s", saved.error().Text());
      inLog = false;
    }
  }
  // Booked: the settled flights end. Otherwise their records stay, and the
  // next recovery books what the files hold against the log.
  if (inLog) {
    for (const auto& v : ended) flight::EndFlight(ctx, *Wallet, v);
  }
  return result;
}

}  // namespace bd::fix
