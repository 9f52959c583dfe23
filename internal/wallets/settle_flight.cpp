#include "internal/wallets/settle_flight.h"

#include <map>
#include <set>

#include "internal/files/files.h"
#include "internal/wallets/fate.h"
#include "internal/wallets/in_flight.h"

namespace bd::wallets {

namespace {

enum class Side { Old, New, Unknown };

// Which side of the exchange server r holds for one copy.
Side SideAt(const Brisel& found, const brisel::NumberList& before, Role role, size_t r) {
  const config::Verdict v = found.Statuses[r];
  if (v != config::KOLVA_STATUS_PASS && v != config::KOLVA_STATUS_FAIL) return Side::Unknown;
  const bool held = v == config::KOLVA_STATUS_PASS;
  // The server holds the proposed number (the find adopted it).
  const bool proposed = held && found.Ans[r] != before[r];
  switch (role) {
    case Role::GivenUp: return held ? Side::Old : Side::New;
    case Role::New: return held ? Side::New : Side::Old;
    // Held under its locker key, or by no one (someone else took it).
    case Role::OutOfLocker: return proposed ? Side::New : Side::Old;
    // Under the locker key, or under neither (the code's holder took it
    // out already): the coin left the wallet either way.
    case Role::Stored: return held && !proposed ? Side::Old : Side::New;
    default: return Side::Unknown;
  }
}

struct Copy {
  Brisel* coin;
  Role role;
  const brisel::NumberList* before;
};

// The verdicts of the servers on the exchange of these copies: a pass
// where a server holds the new side for every one, a fail where it holds
// the old side for every one, an error otherwise. The one fate rule
// decides from them.
Fate Decide(std::span<const Copy> copies) {
  brisel::StatusList verdicts{};
  for (size_t r = 0; r < verdicts.size(); ++r) {
    bool allNew = true;
    bool allOld = true;
    for (const auto& c : copies) {
      const Side side = SideAt(*c.coin, *c.before, c.role, r);
      allNew = allNew && side == Side::New;
      allOld = allOld && side == Side::Old;
    }
    verdicts[r] = allNew   ? config::KOLVA_STATUS_PASS
                  : allOld ? config::KOLVA_STATUS_FAIL
                           : config::KOLVA_STATUS_ERROR;
  }
  return FateOf(verdicts);
}

// The wallet's own file of a coin in flight, in "Bank" or "Fracked".
std::optional<Brisel> OwnFile(const Wallet& wallet, const Brisel& coin) {
  auto it = wallet.CoinsByDenomination.find(coin.Denomination);
  if (it == wallet.CoinsByDenomination.end()) return std::nullopt;
  for (const auto& c : it->second) {
    if (c.Sn == coin.Sn && (c.Folder == kBank || c.Folder == kFracked)) return c;
  }
  return std::nullopt;
}

// Applied: the copy of a coin that left the wallet goes once the wallet's
// own file is in "Sent" (or gone); `left` adds its value when it did.
void Leave(const Ctx& ctx, const Wallet& wallet, const Copy& c, FlightSettled& out, uint64_t& left) {
  const uint64_t value = c.coin->GetValue();
  if (auto own = OwnFile(wallet, *c.coin)) {
    if (!SendAway(ctx, wallet, {*own}).empty()) {
      out.awaiting += value;  // still in the balance: its copy stays
      return;
    }
    out.balanceChange -= static_cast<int64_t>(value);
    left += value;
  }
  RemoveCopies(ctx, wallet, std::span<const Brisel>(c.coin, 1));
}

// A coin out of a locker is the wallet's only under numbers no one else
// holds: a server that still holds it under its locker key (the code's
// holder can take it there) counts as failed, so the coin is filed fracked
// and the fix gives it a fresh number of the wallet's own there.
void FailLockerKeys(Brisel& coin, const brisel::NumberList& before) {
  bool changed = false;
  for (size_t r = 0; r < coin.Statuses.size(); ++r) {
    if (coin.Statuses[r] != config::KOLVA_STATUS_PASS || coin.Ans[r] != before[r]) continue;
    coin.SetDetectStatus(static_cast<int>(r), config::KOLVA_STATUS_FAIL);
    changed = true;
  }
  if (!changed) return;
  coin.Grade();
  coin.SetPownStringFromDetectStatus();
}

void Settle(const Ctx& ctx, const Wallet& wallet, std::span<const Copy> copies, FlightSettled& out) {
  const auto& log = logger::L(ctx);
  const Fate fate = Decide(copies);
  if (fate == Fate::Unknown) {
    // The value at stake: the coins given up, or the new coins of an
    // exchange that gives none up (a remove).
    uint64_t leaving = 0;
    uint64_t coming = 0;
    for (const auto& c : copies) {
      (c.role == Role::New || c.role == Role::OutOfLocker ? coming : leaving) += c.coin->GetValue();
    }
    out.awaiting += leaving > 0 ? leaving : coming;
    log.Infof("A flight of %d coins is split at the servers and waits for the next recovery", copies.size());
    return;
  }
  if (fate == Fate::Refused) {
    // Nothing happened at the servers: the wallet's files are the coins.
    for (const auto& c : copies) {
      if (c.role == Role::New || c.role == Role::OutOfLocker) {
        RemoveCopies(ctx, wallet, std::span<const Brisel>(c.coin, 1));
      }
    }
    for (const auto& c : copies) {
      if (c.role == Role::GivenUp || c.role == Role::Stored) {
        RemoveCopies(ctx, wallet, std::span<const Brisel>(c.coin, 1));
      }
    }
    return;
  }
  // Applied: the new coins first, filed whole before anything leaves.
  for (const auto& c : copies) {
    if (c.role != Role::New && c.role != Role::OutOfLocker) continue;
    if (c.role == Role::OutOfLocker) FailLockerKeys(*c.coin, *c.before);
    out.balanceChange += SettleFound(ctx, wallet, *c.coin, c.before);
  }
  uint64_t given = 0;
  uint64_t stored = 0;
  for (const auto& c : copies) {
    if (c.role == Role::GivenUp) Leave(ctx, wallet, c, out, given);
    if (c.role == Role::Stored) Leave(ctx, wallet, c, out, stored);
  }
  out.stored += stored;
}

}  // namespace

FlightSettled SettleFlight(const Ctx& ctx, const Wallet& wallet, const FlightRecord& record, std::span<Brisel> found,
                           const HeldNumbers& held) {
  FlightSettled out;
  if (record.op == FlightOp::Fix || record.op == FlightOp::ChatPay) return out;
  std::map<CoinKey, Role> roles;
  for (const auto& c : record.coins) roles[{c.Denomination, c.Sn}] = c.role;
  std::vector<Copy> copies;
  for (auto& coin : found) {
    const CoinKey key{coin.Denomination, coin.Sn};
    auto role = roles.find(key);
    auto before = held.find(key);
    if (role == roles.end() || before == held.end()) continue;
    copies.push_back({&coin, role->second, &before->second});
  }
  if (copies.empty()) return out;
  if (record.op == FlightOp::Break || record.op == FlightOp::Join) {
    Settle(ctx, wallet, copies, out);
    return out;
  }
  // A store and a remove: every coin is an exchange of its own.
  for (const auto& c : copies) Settle(ctx, wallet, std::span<const Copy>(&c, 1), out);
  return out;
}

void DropSettledRecords(const Ctx& ctx, const Wallet& wallet) {
  auto names = files::Current().List(wallet.Root() / kLimbo);
  if (!names) return;
  std::set<CoinKey> copies;
  for (const auto& name : *names) {
    if (auto fields = brisel::ParseIntName(name)) copies.insert({fields->Denomination, fields->Sn});
  }
  for (const auto& flight : ReadFlightRecords(ctx, wallet)) {
    if (flight.record.op == FlightOp::ChatPay) continue;
    bool open = false;
    for (const auto& c : flight.record.coins) open = open || copies.contains({c.Denomination, c.Sn});
    if (!open) RemoveFlightRecord(ctx, wallet, flight.file);
  }
}

}  // namespace bd::wallets
