#include "internal/wallets/settle_flight.h"

#include <algorithm>
#include <map>
#include <set>

#include "internal/files/files.h"
#include "internal/wallets/fate.h"
#include "internal/wallets/in_flight.h"

namespace bd::wallets {

namespace {

enum class Side { Old, New, Unknown };

// Which side of the exchange server r holds for one copy. The copy's
// proposals are what the flight sent, fixed when it took off; the find
// adopts a proposal where a server holds it. A landing of an older version
// wrote the numbers it adopted over the copy's own, where its proposal
// stands too: a server holding that number holds the proposal.
Side SideAt(const Brisel& found, Role role, size_t r) {
  const config::Verdict v = found.Statuses[r];
  if (v != config::KOLVA_STATUS_PASS && v != config::KOLVA_STATUS_FAIL) return Side::Unknown;
  const bool held = v == config::KOLVA_STATUS_PASS;
  const bool proposed = held && found.Ans[r] == found.Pans[r];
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
      const Side side = SideAt(*c.coin, c.role, r);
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

// Applied: the wallet's own file of a coin that left it goes to "Sent"
// (when it is still in the balance); its copy stays until the new coins
// are filed. False when the file could be neither moved nor removed: the
// coin is still counted, and nothing of its flight may be filed beside it.
bool SendOwnAway(const Ctx& ctx, const Wallet& wallet, const Copy& c, FlightSettled& out) {
  auto own = OwnFile(wallet, *c.coin);
  if (!own) return true;
  std::vector<Brisel> leaving{*own};
  if (!SendAway(ctx, wallet, leaving).empty()) return false;
  out.balanceChange -= static_cast<int64_t>(c.coin->GetValue());
  return true;
}

// Not applied, and the wallet's own file of a coin that was to leave is
// out of the balance already (a store whose outcome its landing could not
// tell): the copy comes back as the coin, under its own numbers. A server
// that holds the proposal (a locker key) fails it, so that the fix gives
// it a fresh number there; the proposals stay in no file.
int64_t ComeBack(const Ctx& ctx, const Wallet& wallet, const Copy& c) {
  Brisel coin = *c.coin;
  for (size_t r = 0; r < coin.Statuses.size(); ++r) {
    if (coin.Ans[r] == (*c.before)[r]) continue;
    coin.SetAn(static_cast<int>(r), (*c.before)[r]);
    coin.SetDetectStatus(static_cast<int>(r), config::KOLVA_STATUS_FAIL);
  }
  coin.Pans = coin.Ans;
  coin.Grade();
  coin.SetPownStringFromDetectStatus();
  return SettleFound(ctx, wallet, coin, c.before);
}

bool Comes(Role role) { return role == Role::New || role == Role::OutOfLocker; }

void Settle(const Ctx& ctx, const Wallet& wallet, std::span<const Copy> copies, FlightSettled& out) {
  const auto& log = logger::L(ctx);
  const Fate fate = Decide(copies);
  if (fate == Fate::Unknown) {
    // The value at stake: the coins given up, or the new coins of an
    // exchange that gives none up (a remove).
    uint64_t leaving = 0;
    uint64_t coming = 0;
    for (const auto& c : copies) (Comes(c.role) ? coming : leaving) += c.coin->GetValue();
    out.awaiting += leaving > 0 ? leaving : coming;
    log.Infof("A flight of %d coins is split at the servers and waits for the next recovery", copies.size());
    return;
  }
  if (fate == Fate::Refused) {
    // Nothing happened at the servers: the wallet's files are the coins,
    // or the copies are where the wallet set its own file aside.
    for (const auto& c : copies) {
      if (Comes(c.role)) RemoveCopies(ctx, wallet, std::span<const Brisel>(c.coin, 1));
    }
    for (const auto& c : copies) {
      if (Comes(c.role)) continue;
      if (OwnFile(wallet, *c.coin)) {
        RemoveCopies(ctx, wallet, std::span<const Brisel>(c.coin, 1));
      } else {
        const int64_t change = ComeBack(ctx, wallet, c);
        out.balanceChange += change;
        out.recovered += static_cast<uint64_t>(std::max<int64_t>(change, 0));
      }
    }
    return;
  }
  // Applied. What leaves goes out of the balance first, then the new coins
  // are filed, and the copies of what left go last: a kill between any two
  // steps counts no coin twice, and the next recovery finishes the rest.
  for (const auto& c : copies) {
    if (Comes(c.role) || SendOwnAway(ctx, wallet, c, out)) continue;
    // Still counted: filing the new coins beside it would count it twice.
    for (const auto& k : copies) {
      if (!Comes(k.role)) out.awaiting += k.coin->GetValue();
    }
    log.Errorf("A flight the servers applied waits: a coin that left stays in the balance");
    return;
  }
  for (const auto& c : copies) {
    if (!Comes(c.role)) continue;
    if (c.role == Role::OutOfLocker) FailLockerKeys(*c.coin);
    const int64_t change = SettleFound(ctx, wallet, *c.coin, c.before);
    out.balanceChange += change;
    out.recovered += static_cast<uint64_t>(std::max<int64_t>(change, 0));
  }
  for (const auto& c : copies) {
    if (Comes(c.role)) continue;
    // Stored: it went into the locker, booked by the recovery (a landing
    // that books a store removes the copies first).
    if (c.role == Role::Stored) out.stored += c.coin->GetValue();
    RemoveCopies(ctx, wallet, std::span<const Brisel>(c.coin, 1));
  }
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

void FailLockerKeys(Brisel& coin) {
  bool changed = false;
  for (size_t r = 0; r < coin.Statuses.size(); ++r) {
    if (coin.Statuses[r] != config::KOLVA_STATUS_PASS || coin.Ans[r] == coin.Pans[r]) continue;
    coin.SetDetectStatus(static_cast<int>(r), config::KOLVA_STATUS_FAIL);
    changed = true;
  }
  if (!changed) return;
  coin.Grade();
  coin.SetPownStringFromDetectStatus();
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
