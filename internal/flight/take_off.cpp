/*
 * Puts an exchange on disk before its request leaves, and turns the answers into the view that the
 * engine plans from. Boarding::Add collects the coins; TakeOff then writes the record, the copies
 * in "Limbo" and a conversion's legacy stack, and only after these moves own files to "Sent". Up
 * to the first move a failure is undone through one abort path; later ones may leave the record
 * and copies for the recovery. LandingView builds its view from the returned Flight and the
 * answers, without reading the wallet again. Throughout, index i means the same coin in the
 * record, the copies and the own files.
 */
#include "internal/flight/take_off.h"

#include "internal/brisel/locker_keys.h"
#include "internal/config/config.h"
#include "internal/files/files.h"
#include "internal/flight/conversion.h"
#include "internal/flight/legacy_stack.h"
#include "internal/flight/own_file.h"

namespace bd::flight {

namespace {

// A copy as it goes into "Limbo": no server asked yet, a new file.
Brisel Unasked(Brisel c) {
  // The grade and the status letters follow from the statuses, so these are cleared first. A view
  // read from disk later prefers the copy whose letters are all 'u'.
  c.Statuses = {};
  c.Grade();
  c.SetPownStringFromDetectStatus();
  c.Folder.clear();
  c.OrigFilename.clear();
  return c;
}

// The numbers of these coins go where someone else may keep them: the
// wallet's own file leaves the balance before the request does.
bool LeavesAtTakeOff(Role role) { return role == Role::Stored || role == Role::PaidToChat; }

// Puts a file that SendAway moved into "Sent" back where it was.
perror::Result<> Restore(const Ctx& ctx, const wallets::Wallet& wallet, const Brisel& sent, const Brisel& original) {
  // Writes the old place before removing the file in "Sent": a kill in between leaves two files of
  // the coin, not none.
  auto& env = files::Current();
  const wallets::Path from = wallet.CoinOrigPath(sent);
  auto bytes = env.Read(from);
  if (!bytes) return perror::Fail(bytes.error());
  if (auto ok = env.CreateExclusive(wallet.CoinOrigPath(original), *bytes, files::kFileMode); !ok) {
    logger::L(ctx).Errorf("Coin %d:%d stays in Sent until the recovery: %s", sent.Denomination, sent.Sn,
                          ok.error().Text());
    return ok;
  }
  return env.Remove(from);
}

}  // namespace

// Adds one entry to each of the three lists, even without an own file, since TakeOff pairs them by
// index.
void Boarding::Add(const Brisel& copy, Role role, const Brisel* ownFile) {
  record.coins.push_back({copy.Denomination, copy.Sn, role});
  copies.push_back(copy);
  FileView f;
  if (ownFile) {
    f.state = FileView::State::Read;
    f.coin = *ownFile;
  }
  own.push_back(std::move(f));
}

bool NeedsFresh(const FlightRecord& r) {
  return r.op == FlightOp::ChatPay || (r.op == FlightOp::LockerStore && !r.code.empty());
}

// False once the record holds seeds, so a later view draws no others beside them.
bool NeedsSeeds(const FlightRecord& r) {
  return (r.op == FlightOp::Break || r.op == FlightOp::Join) && r.seeds.empty();
}

std::optional<brisel::NumberList> StoreKeys(const FlightRecord& record) {
  if (record.op != FlightOp::LockerStore || record.code.empty()) return std::nullopt;
  auto keys = brisel::LockerKeysOf(record.code);
  if (!keys) return std::nullopt;
  brisel::NumberList list;
  list.Assign(*keys);
  return list;
}

// All or nothing: one failed draw discards the numbers already drawn.
brisel::NumberList FreshNumbers() {
  brisel::NumberList out;
  for (int r = 0; r < kServers; ++r) {
    auto n = brisel::GeneratePan();
    if (!n) return {};
    out.Set(r, *n);
  }
  return out;
}

perror::Result<Flight> TakeOff(const Ctx& ctx, const wallets::Wallet& wallet, Boarding boarding) {
  const auto& log = logger::L(ctx);
  wallet.ForgetReadFiles();
  Flight flight;
  flight.flight = std::move(boarding.record);
  // Legacy coins go behind those from Add, so the indexes of copies and own files still fit the
  // record. With two added coins and one legacy coin, the record holds three and the copies are 0
  // and 1.
  for (const auto& c : boarding.legacy) flight.flight.coins.push_back({c.Denomination, c.Sn, Role::Legacy});
  // Copies without a record would be read back as loose coins, belonging to no flight.
  auto name = wallets::WriteFlightRecord(ctx, wallet, flight.flight);
  if (!name) return perror::Fail(name.error());
  flight.record = *name;

  std::vector<Brisel> copies;
  copies.reserve(boarding.copies.size());
  for (const auto& c : boarding.copies) copies.push_back(Unasked(c));
  // Undoes what stands so far: the copies written, then the record.
  auto abort = [&](const perror::Error& why) -> perror::Result<Flight> {
    // Unasked cleared the folder, so "Limbo" here marks a copy that was really written.
    for (const auto& c : copies) {
      if (c.Folder != wallets::kLimbo) continue;
      if (auto ok = wallet.RemoveCoin(ctx, c); !ok) {
        log.Warnf("The copy of coin %d:%d stays in Limbo: %s", c.Denomination, c.Sn, ok.error().Text());
      }
    }
    if (!boarding.legacy.empty()) RemoveLegacyStack(ctx, wallet, flight.record);
    wallets::RemoveFlightRecord(ctx, wallet, flight.record);
    log.Errorf("Failed to put the coins of an exchange in flight: %s", why.Text());
    return perror::Fail(why);
  };
  if (!copies.empty()) {
    // One batch: every copy is written, then all are flushed at once.
    auto ok = wallet.UpdateStatusCommon(ctx, copies, false, false);
    // Success of the call is not enough: a copy filed in another folder also fails the take-off.
    bool whole = ok.has_value();
    for (const auto& c : copies) whole = whole && c.Folder == wallets::kLimbo;
    if (!whole) {
      return abort(ok ? perror::New(perror::ERROR_SAVE_COIN, "Failed to put the coins of the exchange in Limbo")
                      : ok.error());
    }
  }
  if (!boarding.legacy.empty()) {
    if (auto ok = WriteLegacyStack(ctx, wallet, flight.record, boarding.legacy); !ok) return abort(ok.error());
  }

  flight.own = std::move(boarding.own);
  // What left the balance: the file in "Sent", and where it was.
  std::vector<std::pair<Brisel, Brisel>> sent;
  for (size_t i = 0; i < copies.size(); ++i) {
    FileView& own = flight.own[i];
    const Role role = flight.flight.coins[i].role;
    if (!LeavesAtTakeOff(role) || !own.Read()) continue;
    // A file outside these two folders is not in the balance and stays where it is.
    if (own.coin.Folder != wallets::kBank && own.coin.Folder != wallets::kFracked) continue;
    // The move works on a duplicate, because Restore needs the old folder and file name.
    Brisel moved = own.coin;
    if (auto ok = SendAway(ctx, wallet, moved); !ok) {
      // Back as they were: what left the balance, then the copies.
      bool back = true;
      // The first failed restore ends the attempts. The record and copies are then kept, as abort
      // would remove what the recovery works from.
      for (const auto& [there, original] : sent) back = back && Restore(ctx, wallet, there, original).has_value();
      if (!back) {
        log.Errorf("A flight that never left stays in Limbo for the recovery");
        return perror::Fail(perror::ERROR_SAVE_COIN, "Failed to put the coins of the exchange in flight");
      }
      return abort(ok.error());
    }
    sent.emplace_back(moved, own.coin);
    own.coin = std::move(moved);
  }
  if (!sent.empty()) {
    if (auto ok = Flush(ctx, wallet); !ok) {
      // Nothing may leave while the moves may not stand on disk; the
      // recovery finds them either way.
      return perror::Fail(perror::ERROR_SAVE_COIN, "Failed to put the coins of the exchange in flight");
    }
  }

  // Walks the legacy coins in the order in which they were appended to the record; each gets an
  // empty own file.
  size_t legacy = 0;
  for (const auto& c : flight.flight.coins) {
    if (c.role == Role::Legacy) {
      flight.copies.push_back(boarding.legacy[legacy++]);
      flight.own.emplace_back();
    }
  }
  // The copies in the record's order: the legacy coins come last.
  std::vector<Brisel> ordered = std::move(copies);
  // Until here flight.copies holds just the legacy coins; they are put behind the "Limbo" copies.
  ordered.insert(ordered.end(), flight.copies.begin(), flight.copies.end());
  flight.copies = std::move(ordered);
  return flight;
}

FlightView LandingView(const Flight& flight, std::span<const brisel::StatusList> statuses, Send sent) {
  FlightView v;
  v.record = flight.record;
  v.flight = flight.flight;
  v.asked = true;
  v.lastSent = sent;
  v.firstSend = true;
  v.keys = StoreKeys(flight.flight);
  v.codeLeft = flight.flight.code.empty();
  const bool fresh = NeedsFresh(flight.flight);
  for (size_t i = 0; i < flight.flight.coins.size(); ++i) {
    CoinView c;
    c.coin = flight.flight.coins[i];
    c.copy.state = FileView::State::Read;
    c.copy.coin = flight.copies[i];
    c.own = i < flight.own.size() ? flight.own[i] : FileView{};
    // A coin beyond the end of the statuses counts as silent at every server, like a legacy coin.
    if (c.coin.role != Role::Legacy && i < statuses.size()) {
      c.seen = FromAnswers(c.coin.role, statuses[i]);
      c.told = statuses[i];
    } else {
      c.seen.fill(Seen::Silent);
    }
    if (fresh) c.fresh = FreshNumbers();
    v.coins.push_back(std::move(c));
  }
  if (NeedsSeeds(flight.flight)) v.seeds = FreshSeeds();
  return v;
}

}  // namespace bd::flight
