#include <fmt/format.h>

#include <algorithm>

#include "internal/config/config.h"
#include "internal/flight/conversion.h"
#include "internal/flight/engine.h"
#include "internal/wallets/fate.h"

// The rows of the plan: one per kind of flight. Each reads only the view.
namespace bd::flight {

namespace {

using config::Verdict;
using FileState = FileView::State;

// Whether 14 servers or more hold the coin in one of the ways `held` names,
// by the one rule of fate.h: those servers pass, the others that answered
// fail, the silent ones are unanswered.
bool Quorum(const Sight& s, std::initializer_list<Seen> held) {
  brisel::StatusList verdicts{};
  for (int r = 0; r < kServers; ++r) {
    const bool in = std::find(held.begin(), held.end(), s[r]) != held.end();
    verdicts[r] = in                    ? config::KOLVA_STATUS_PASS
                  : s[r] == Seen::Silent ? config::KOLVA_STATUS_ERROR
                                         : config::KOLVA_STATUS_FAIL;
  }
  return wallets::FateOf(verdicts) == wallets::Fate::Taken;
}
// The same where what each server holds is told server by server.
bool Quorum(const std::array<bool, kServers>& held, const Sight& s) {
  brisel::StatusList verdicts{};
  for (int r = 0; r < kServers; ++r) {
    verdicts[r] = held[r]                ? config::KOLVA_STATUS_PASS
                  : s[r] == Seen::Silent ? config::KOLVA_STATUS_ERROR
                                         : config::KOLVA_STATUS_FAIL;
  }
  return wallets::FateOf(verdicts) == wallets::Fate::Taken;
}

int Count(const Sight& s, Seen what) { return static_cast<int>(std::count(s.begin(), s.end(), what)); }
bool AllAnswered(const Sight& s) { return Count(s, Seen::Silent) == 0; }
// Fresh numbers were drawn for the coin (a list of zeros is none).
bool HasFresh(const CoinView& c) { return c.fresh.Stored(); }

// The copy has numbers of its own: a coin given up, a coin filed, or a new
// coin whose copy was rewritten for a fix at the servers that did not make
// it (before that, a new coin's copy holds only its proposals).
bool HasNumbers(const Brisel& copy) {
  return std::any_of(copy.Ans.begin(), copy.Ans.end(), [](const brisel::Number& n) { return n != brisel::kZeroNumber; });
}
// The number under which server r holds a coin, as far as the wallet can
// tell from what it said of `copy`: its proposal (a new coin's, or a fix's
// once the copy was rewritten for one), or the copy's own number, which a
// new coin's copy has only once rewritten.
std::optional<brisel::Number> HeldUnder(const Brisel& copy, Seen s, int r) {
  if (s == Seen::New) return copy.Pans[r];
  if (s == Seen::Old && copy.Ans[r] != brisel::kZeroNumber) return copy.Ans[r];
  return std::nullopt;
}

// The numbers and proposals that stand for the coin: its copy, or, where the
// copy does not read or is gone, the wallet's own file of it.
const Brisel* Reference(const CoinView& c) {
  if (c.copy.Read()) return &c.copy.coin;
  if (c.own.Read()) return &c.own.coin;
  return nullptr;
}

// A coin as it is filed from its reference: `numberAt(r)` its number at
// server r, and its statuses from what each server holds of it.
template <class NumberAt, class Held>
Brisel Filed(const CoinView& c, NumberAt numberAt, Held held) {
  Brisel coin = *Reference(c);
  for (int r = 0; r < kServers; ++r) {
    coin.SetAn(r, numberAt(r));
    const auto h = held(r);
    Verdict silent = config::KOLVA_STATUS_NORESPONSE;
    if (c.told) {
      const Verdict t = (*c.told)[r];
      if (t != config::KOLVA_STATUS_PASS && t != config::KOLVA_STATUS_FAIL) silent = t;
    }
    coin.SetDetectStatus(r, h ? (*h ? config::KOLVA_STATUS_PASS : config::KOLVA_STATUS_FAIL) : silent);
  }
  coin.Pans = coin.Ans;
  coin.Grade();
  coin.SetPownStringFromDetectStatus();
  return coin;
}

std::optional<bool> Holds(Seen s, Seen held) {
  if (s == Seen::Silent) return std::nullopt;
  return s == held;
}

// The coin as its reference holds it; where the wallet's own file stands in
// for the copy, that file's numbers are its proposals too (a file of the
// balance proposes nothing).
Brisel Base(const CoinView& c) {
  Brisel b = *Reference(c);
  if (!c.copy.Read()) b.Pans = b.Ans;
  return b;
}

// Whether server r holds the coin under a number the wallet knows; none when
// it did not answer.
std::optional<bool> HoldsIt(const Brisel& base, Seen s, int r) {
  if (s == Seen::Silent) return std::nullopt;
  return HeldUnder(base, s, r).has_value();
}

// The servers that hold the coin under numbers the wallet knows.
int Holders(const CoinView& c) {
  const Brisel base = Base(c);
  int n = 0;
  for (int r = 0; r < kServers; ++r) n += HeldUnder(base, c.seen[r], r).has_value();
  return n;
}

// The coin filed under the number each server holds it under, and under its
// proposal where a server does not (one that was asked may take it yet).
Brisel FiledAsHeld(const CoinView& c) {
  const Brisel base = Base(c);
  return Filed(
      c, [&](int r) { return HeldUnder(base, c.seen[r], r).value_or(base.Pans[r]); },
      [&](int r) { return HoldsIt(base, c.seen[r], r); });
}

class Planner {
 public:
  explicit Planner(const FlightView& v) : v_(v) { plan_.ends.assign(v.coins.size(), End::Waits); }

  Plan Done() {
    // A second file of a settled coin: it goes where the coin stands in the
    // balance, it leaves the balance where the coin left the wallet.
    // A coin filed into the balance under numbers 14 servers hold: any
    // other file of it there is dead.
    const size_t planned = plan_.steps.size();
    for (size_t k = 0; k < planned; ++k) {
      const auto& s = plan_.steps[k];
      if (s.what != Step::Do::File) continue;
      const std::string target = wallets::Wallet::GetTargetDir(s.coin);
      if (target != wallets::kBank && target != wallets::kFracked) continue;
      if (s.coin.passed <= config::MIN_QUORUM_COUNT) continue;
      const size_t i = s.index, unit = s.unit;
      for (const FileView& stale : v_.coins[i].unrelated) Step(Step::Do::SetAside, i, unit, stale.coin);
    }
    for (size_t i = 0; i < v_.coins.size(); ++i) {
      const End e = plan_.ends[i];
      if (v_.coins[i].others.empty()) continue;
      size_t unit = i;  // the unit of the coin's other steps, where it has any
      for (const auto& s : plan_.steps) {
        if (s.index == i) {
          unit = s.unit;
          break;
        }
      }
      for (const FileView& other : v_.coins[i].others) {
        if (e == End::Entered || e == End::Stayed) {
          // A second file where the coin is filed goes before the filing,
          // which would otherwise find its name taken (or keep that file
          // and then drop it as the second one).
          if (const auto filing = Filing(i, other.coin); filing != plan_.steps.end()) {
            plan_.steps.insert(filing, flight::Step{Step::Do::DropOther, i, other.coin, unit});
            continue;
          }
          Step(Step::Do::DropOther, i, unit, other.coin);
        } else if (e != End::Waits && other.InBalance()) {
          Step(Step::Do::SendAway, i, unit, other.coin);
        }
      }
    }
    bool settled = true;
    for (const End e : plan_.ends) settled = settled && e != End::Waits;
    if (settled && plan_.waits.empty()) {
      plan_.endRecord = true;
      plan_.record.reset();
    }
    return std::move(plan_);
  }

  // The File step of coin i that writes where `file` lies, if any.
  std::vector<flight::Step>::iterator Filing(size_t i, const Brisel& file) {
    return std::find_if(plan_.steps.begin(), plan_.steps.end(), [&](const struct Step& s) {
      return s.what == Step::Do::File && s.index == i && wallets::Wallet::GetTargetDir(s.coin) == file.Folder &&
             s.coin.GetIntName() == file.OrigFilename;
    });
  }

  void Step(Step::Do what, size_t i, size_t unit, Brisel coin = {}) {
    plan_.steps.push_back({what, i, std::move(coin), unit});
  }
  // The copy goes: a copy that reads is removed, one that does not is set
  // aside; a coin whose copy went already has nothing to drop.
  void DropCopy(size_t i, size_t unit) {
    const auto& copy = v_.coins[i].copy;
    if (copy.state == FileState::Read) Step(Step::Do::DropCopy, i, unit);
    if (copy.state == FileState::Unreadable) Step(Step::Do::TrashCopy, i, unit);
  }
  void SendAwayIfCounted(size_t i, size_t unit) {
    if (v_.coins[i].own.InBalance()) Step(Step::Do::SendAway, i, unit);
  }
  void Wait(std::string why) {
    if (!plan_.waits.empty()) plan_.waits += "; ";
    plan_.waits += why;
  }
  void Follow(Send what, size_t i, const std::array<bool, kServers>& to) {
    plan_.followUp.what = what;
    plan_.followUp.coins.push_back(i);
    plan_.followUp.to.push_back(to);
  }
  // Whether a request of this kind may go: the answers in the view came
  // from another one, or from the operation's own first request (whose
  // refusals may have been passing). After a follow-up of the same kind,
  // another would get the same answers: the flight waits instead.
  bool MaySend(Send what) const { return v_.lastSent != what || v_.firstSend; }
  // A coin split at the servers, every one of them answering: the request
  // goes again to those that still hold the copy's numbers.
  void AgainWhereOld(Send what, size_t i) {
    const Sight& s = v_.coins[i].seen;
    if (!AllAnswered(s) || !MaySend(what)) return;
    std::array<bool, kServers> to{};
    for (int r = 0; r < kServers; ++r) to[r] = s[r] == Seen::Old;
    Follow(what, i, to);
  }
  std::string Name(size_t i) const {
    const auto& c = v_.coins[i].coin;
    return fmt::format("{}:{}", c.Denomination, c.Sn);
  }
  // What each server said, for a reason given in words.
  static std::string Tally(const Sight& s, const char* newWord, const char* oldWord) {
    return fmt::format("{} {}, {} {}, {} neither, {} did not answer", Count(s, Seen::New), newWord,
                       Count(s, Seen::Old), oldWord, Count(s, Seen::Neither), Count(s, Seen::Silent));
  }

  const FlightView& v_;
  Plan plan_;
};

// A coin that 13 servers hold under numbers the wallet knows, and that no
// request of its flight can bring to the others, is fixed there on the
// tickets of the 13 (Send::Fix), each server taking the number it makes from
// its seed. Its copy, on disk before the fix leaves, keeps as its own numbers
// those of its side (which the 13 hold and a late server may) and proposes
// at each other server the number of its seed: a kill between the rewrite
// and the fix leaves what a find tells apart. The seeds are the record's, so
// a fix sent again makes the same numbers, and the copy is rewritten only
// where it proposes something else.
void FixAtTheOthers(Planner& p, size_t i, size_t unit, std::span<const brisel::Number> seeds) {
  const CoinView& c = p.v_.coins[i];
  const Brisel base = Base(c);
  Brisel fixing = base;
  // Before its first fix a new coin's copy has no numbers: its side holds
  // its proposals.
  if (!HasNumbers(base)) fixing.Ans = base.Pans;
  std::array<bool, kServers> to{};
  for (int r = 0; r < kServers; ++r) {
    to[r] = !HeldUnder(base, c.seen[r], r);
    fixing.SetPan(r, to[r] ? brisel::FixedNumber(r, fixing.Denomination, fixing.Sn,
                                                 std::span<const uint8_t, 16>(seeds[static_cast<size_t>(r)]))
                           : base.Pans[r]);
  }
  // Asked of no server yet, as every copy of a flight.
  fixing.Statuses = {};
  fixing.Grade();
  fixing.SetPownStringFromDetectStatus();
  if (!c.copy.Read() || fixing.Ans != c.copy.coin.Ans || fixing.Pans != c.copy.coin.Pans) {
    p.Step(Step::Do::Rewrite, i, unit, fixing);
  }
  p.Follow(Send::Fix, i, to);
}

// --- break and join: decided whole ---

// What the servers hold of one side of an exchange (the coins given up, or
// the new ones).
struct Side {
  bool any = false;       // a coin of the side has a file that stands for it
  int least = kServers;   // the fewest servers that hold one of its coins
  bool answered = true;   // every server told of each of its coins
  bool Whole() const { return any && least >= config::MIN_PASSED_NUM_TO_BE_AUTHENTIC; }
  bool Thirteen() const { return any && least >= config::MIN_QUORUM_COUNT; }
};

// The side that 14 servers hold is the exchange's outcome. A split where 13
// hold one side and the other 12 the other (a break or join cannot be sent
// again: its session came from a ShowChange) is decided for the 13, the only
// side that can ever be whole, and it is fixed at the 12 on their tickets;
// only once every server answered, since a silent one may hold either side
// (a late one the new coins), and never for a side that 12 hold. The coins
// of the winning side are settled each once 14 servers hold it; the copies
// of the other side go once the whole winning side is settled.
void Exchange(Planner& p) {
  const FlightView& v = p.v_;
  // A copy that does not read stands in for nothing unless the wallet's own
  // file of that coin reads.
  for (size_t i = 0; i < v.coins.size(); ++i) {
    const auto& c = v.coins[i];
    if (c.copy.state == FileState::Unreadable && !c.own.Read()) {
      p.Wait("the copy of coin " + p.Name(i) + " in Limbo does not read and the wallet has no other file of it");
      return;
    }
  }
  Side given, made;
  for (const auto& c : v.coins) {
    if (!Reference(c)) continue;
    Side& side = c.coin.role == Role::GivenUp ? given : made;
    side.any = true;
    side.least = std::min(side.least, Holders(c));
    side.answered = side.answered && AllAnswered(c.seen);
  }
  const bool split = given.any && made.any && given.answered && made.answered;
  const bool taken = made.Whole() || (split && made.Thirteen() && !given.Thirteen());
  const bool refused = given.Whole() || (split && given.Thirteen() && !made.Thirteen());
  if (taken == refused) {
    p.Wait(fmt::format("the servers are split on the exchange: the coins given up are held by {} of them, the new "
                       "ones by {}{}",
                       given.any ? given.least : 0, made.any ? made.least : 0,
                       given.answered && made.answered ? "" : ", and some did not answer"));
    return;
  }
  const Role winner = taken ? Role::New : Role::GivenUp;
  // The fix's seeds: the record's, else drawn for it, and then written into
  // the record, which the follow-up reads.
  const bool recorded = HasSeeds(v.flight.seeds);
  const std::span<const brisel::Number> seeds =
      recorded ? std::span<const brisel::Number>(v.flight.seeds) : std::span<const brisel::Number>(v.seeds);
  bool whole = true;  // every coin of the winning side is settled
  bool fixing = false;
  // Out of the balance first, then into it, then the copies.
  for (size_t i = 0; i < v.coins.size(); ++i) {
    if (taken && v.coins[i].coin.role == Role::GivenUp) p.SendAwayIfCounted(i, 0);
  }
  for (size_t i = 0; i < v.coins.size(); ++i) {
    const CoinView& c = v.coins[i];
    if (c.coin.role != winner) continue;
    if (!Reference(c)) {
      // Neither copy nor file (gone since it was filed): nothing of it is
      // left to settle.
      p.plan_.ends[i] = End::Gone;
      continue;
    }
    if (Holders(c) < config::MIN_PASSED_NUM_TO_BE_AUTHENTIC) {
      whole = false;
      if (!HasSeeds(seeds)) {
        p.Wait("coin " + p.Name(i) + " waits to be fixed at the servers that do not hold it: no seeds could be drawn");
      } else if (p.MaySend(Send::Fix)) {
        FixAtTheOthers(p, i, 0, seeds);
        fixing = true;
      } else {
        p.Wait("coin " + p.Name(i) + " is held by " + std::to_string(Holders(c)) +
               " servers only, and the others did not take its fix");
      }
      continue;
    }
    // Held by 14 under numbers the wallet knows: filed under them, unless
    // the file in the balance holds them already.
    const Brisel in = FiledAsHeld(c);
    if (!c.own.InBalance() || (c.coin.role == Role::GivenUp && in.Ans != c.own.coin.Ans)) {
      p.Step(Step::Do::File, i, 0, in);
    }
    p.plan_.ends[i] = taken || !c.own.InBalance() ? End::Entered : End::Stayed;
  }
  if (fixing) {
    if (!recorded) {
      FlightRecord next = v.flight;
      next.seeds.assign(seeds.begin(), seeds.end());
      p.plan_.record = std::move(next);
    }
    p.Wait(taken ? "the new coins of an exchange that 13 servers applied are fixed at the others"
                 : "the coins given up in an exchange that only 12 servers applied are fixed back there");
  }
  // A coin of the winning side that is settled needs its copy no more; the
  // other side (a coin given up has left the balance already, a new coin
  // was never the wallet's) keeps its copies until the last step.
  for (size_t i = 0; i < v.coins.size(); ++i) {
    if (v.coins[i].coin.role != winner) {
      if (!whole) continue;
      p.plan_.ends[i] = taken ? End::Left : End::Gone;
    } else if (p.plan_.ends[i] == End::Waits) {
      continue;
    }
    p.DropCopy(i, 0);
  }
}

// --- a store: each coin an exchange of its own ---

// Taken back with the keys: a copy whose proposals are fresh numbers of the
// wallet's where a server may hold the coin in the locker.
bool IsTakeBack(const CoinView& c, const brisel::NumberList& keys) { return c.copy.coin.Pans != keys; }

void StoreCoin(Planner& p, size_t i) {
  const FlightView& v = p.v_;
  const CoinView& c = v.coins[i];
  if (!Reference(c)) {
    p.plan_.ends[i] = End::Gone;
    return;
  }
  if (c.copy.state != FileState::Read) {
    // The own file alone stands for the coin: it is its numbers, and
    // nothing of the locker is known from it.
    if (c.copy.state == FileState::Unreadable) {
      p.Wait("the copy of coin " + p.Name(i) + " in Limbo does not read");
      return;
    }
    p.plan_.ends[i] = End::Stayed;
    return;
  }
  if (!v.flight.code.empty() && !v.keys) {
    // Which copy is the store's and which the take-back's, the keys tell.
    p.Wait("the locker keys of the store of coin " + p.Name(i) + " are not known");
    return;
  }
  const Sight& s = c.seen;
  const Brisel& copy = c.copy.coin;
  const bool takeBack = v.keys && IsTakeBack(c, *v.keys);
  if (takeBack) {
    // The take-back's copy: the locker key as its number where a server
    // may hold the coin in the locker, the wallet's own number elsewhere;
    // a fresh proposal where the remove was asked for.
    const auto& keys = *v.keys;
    std::array<bool, kServers> asked{}, ours{}, inLocker{};
    for (int r = 0; r < kServers; ++r) {
      asked[r] = copy.Pans[r] != copy.Ans[r];
      ours[r] = asked[r] ? s[r] == Seen::New : s[r] == Seen::Old;
      inLocker[r] = asked[r] ? (s[r] == Seen::Old || s[r] == Seen::Neither) : s[r] == Seen::Neither;
    }
    if (Quorum(ours, s)) {
      p.Step(Step::Do::File, i, i,
             Filed(c, [&](int r) { return asked[r] ? copy.Pans[r] : copy.Ans[r]; },
                   [&](int r) -> std::optional<bool> {
                     if (s[r] == Seen::Silent) return std::nullopt;
                     return ours[r];
                   }));
      p.DropCopy(i, i);
      p.plan_.ends[i] = End::Entered;
      return;
    }
    bool anyFresh = false;
    for (int r = 0; r < kServers; ++r) anyFresh = anyFresh || (asked[r] && s[r] == Seen::New);
    if (AllAnswered(s) && v.lastSent == Send::Remove && !v.firstSend && !anyFresh) {
      // Asked again, every server refused to hand it over and none holds
      // the fresh numbers: the locker no longer holds the coin under the
      // keys (the code's holder took it), and no quorum holds the wallet's
      // own numbers: nothing of it is the wallet's.
      p.DropCopy(i, i);
      p.plan_.ends[i] = End::Gone;
      return;
    }
    if (!AllAnswered(s) || !p.MaySend(Send::Remove)) {
      p.Wait("the take-back of coin " + p.Name(i) + " out of the locker is not whole: " +
             Planner::Tally(s, "hold it under the wallet's fresh numbers", "still in the locker"));
      return;
    }
    if (!HasFresh(c)) {
      p.Wait("coin " + p.Name(i) + " waits to be taken back: no fresh numbers could be drawn");
      return;
    }
    // The servers not asked yet that hold it in the locker are asked now:
    // their number becomes the key, their proposal a fresh one.
    Brisel again = copy;
    bool rewritten = false;
    std::array<bool, kServers> to{};
    for (int r = 0; r < kServers; ++r) {
      if (!inLocker[r]) continue;
      if (!asked[r]) {
        again.SetAn(r, keys[r]);
        again.SetPan(r, c.fresh[r]);
        rewritten = true;
      }
      to[r] = true;
    }
    if (rewritten) p.Step(Step::Do::Rewrite, i, i, again);
    p.Follow(Send::Remove, i, to);
    p.Wait("coin " + p.Name(i) + " is taken back out of the locker");
    return;
  }
  const bool gone = Quorum(s, {Seen::New, Seen::Neither});
  if (Quorum(s, {Seen::Old})) {
    // Never stored: the wallet's own file stands, or the coin comes back
    // from its copy when a landing set that file aside. A server that holds
    // it under the key fails it, so that the fix gives it a number of the
    // wallet's own there.
    if (!c.own.InBalance()) {
      p.Step(Step::Do::File, i, i,
             Filed(c, [&](int r) { return copy.Ans[r]; }, [&](int r) { return Holds(s[r], Seen::Old); }));
      p.plan_.ends[i] = End::Entered;
    } else {
      p.plan_.ends[i] = End::Stayed;
    }
    p.DropCopy(i, i);
    return;
  }
  // Someone may hold the coin under the keys from here on: it counts no
  // more, whatever comes next.
  p.SendAwayIfCounted(i, i);
  if (!v.flight.code.empty() && !v.codeLeft && !v.holdForCaller) {
    // Nobody but the wallet knows the code: whatever the locker holds is
    // taken back under fresh numbers, never booked as stored.
    if (!HasFresh(c)) {
      p.Wait("coin " + p.Name(i) + " of a store under the wallet's own code waits to be taken back");
      return;
    }
    std::array<bool, kServers> to{};
    Brisel back = copy;
    bool anyTo = false;
    for (int r = 0; r < kServers; ++r) {
      if (s[r] == Seen::New || s[r] == Seen::Neither) {
        back.SetAn(r, (*v.keys)[r]);
        back.SetPan(r, c.fresh[r]);
        to[r] = true;
        anyTo = true;
      } else {
        // Its own number stays, and nothing is proposed there yet.
        back.SetPan(r, copy.Ans[r]);
      }
    }
    if (!anyTo) {
      p.Wait("coin " + p.Name(i) + " of a store: " + Planner::Tally(s, "in the locker", "not stored"));
      return;
    }
    p.Step(Step::Do::Rewrite, i, i, back);
    p.Follow(Send::Remove, i, to);
    p.Wait("coin " + p.Name(i) + " is taken back out of the locker");
    return;
  }
  if (gone && v.holdForCaller) {
    // The code has not reached the caller yet: the copy stays until it
    // does (own_codes.h), or the coin is taken back.
    p.plan_.ends[i] = End::Stored;
    p.Wait("the store's result awaits its caller");
    return;
  }
  if (gone) {
    p.DropCopy(i, i);
    p.plan_.ends[i] = End::Stored;
    return;
  }
  p.AgainWhereOld(Send::Store, i);
  p.Wait("coin " + p.Name(i) + " of a store is split at the servers: " +
         Planner::Tally(s, "in the locker", "not stored"));
}

// --- a remove: each coin on its own ---

void RemoveCoin(Planner& p, size_t i) {
  const FlightView& v = p.v_;
  const CoinView& c = v.coins[i];
  if (c.copy.state != FileState::Read) {
    if (c.own.InBalance()) {
      // Filed already; the copy went or does not read.
      p.DropCopy(i, i);
      p.plan_.ends[i] = End::Entered;
      return;
    }
    if (c.copy.state == FileState::Unreadable) {
      p.Wait("the copy of coin " + p.Name(i) + " in Limbo does not read");
      return;
    }
    p.plan_.ends[i] = End::Gone;
    return;
  }
  const Brisel& copy = c.copy.coin;
  // A copy of an older version may hold the proposal as its number where a
  // server answered: held there, the coin is the wallet's too.
  Sight s = c.seen;
  for (int r = 0; r < kServers; ++r) {
    if (s[r] == Seen::Old && copy.Pans[r] == copy.Ans[r]) s[r] = Seen::New;
  }
  if (Quorum(s, {Seen::New})) {
    // Ours where a server took our number; a server that still holds it
    // under the key fails it, so that the fix gives it a number of ours.
    if (!c.own.InBalance()) {
      p.Step(Step::Do::File, i, i,
             Filed(c, [&](int r) { return copy.Pans[r]; }, [&](int r) { return Holds(s[r], Seen::New); }));
    }
    p.DropCopy(i, i);
    p.plan_.ends[i] = End::Entered;
    return;
  }
  if (!AllAnswered(s)) {
    p.Wait("coin " + p.Name(i) + " out of a locker: " + Planner::Tally(s, "handed it over", "still hold it"));
    return;
  }
  if (p.MaySend(Send::Remove)) {
    std::array<bool, kServers> to{};
    for (int r = 0; r < kServers; ++r) to[r] = s[r] != Seen::New;
    p.Follow(Send::Remove, i, to);
    p.Wait("coin " + p.Name(i) + " is asked for again at the servers that did not hand it over");
    return;
  }
  if (Count(s, Seen::New) == 0) {
    // Every server answered, and none holds our numbers: the coin was not
    // the locker's to give, or someone else took it.
    p.DropCopy(i, i);
    p.plan_.ends[i] = End::Gone;
    return;
  }
  p.Wait("coin " + p.Name(i) + " out of a locker: " + Planner::Tally(s, "handed it over", "refuse it"));
}

// --- the fix of fracked coins: numbers renewed in place ---

void FixCoin(Planner& p, size_t i) {
  const FlightView& v = p.v_;
  const CoinView& c = v.coins[i];
  if (c.copy.state != FileState::Read) {
    if (c.copy.state == FileState::Unreadable && !c.own.Read()) {
      p.Wait("the copy of coin " + p.Name(i) + " in Limbo does not read");
      return;
    }
    // The own file holds what the fix left; its copy went or is unreadable.
    p.DropCopy(i, i);
    p.plan_.ends[i] = c.own.Read() ? End::Stayed : End::Gone;
    return;
  }
  const Sight& s = c.seen;
  const Brisel& copy = c.copy.coin;
  bool known = true;
  for (int r = 0; r < kServers; ++r) {
    if (copy.Pans[r] != copy.Ans[r]) known = known && s[r] != Seen::Silent;
  }
  // The number each server holds, where it told; the own file's elsewhere.
  const Brisel* base = c.own.Read() ? &c.own.coin : &copy;
  Brisel coin = *base;
  for (int r = 0; r < kServers; ++r) {
    switch (s[r]) {
      case Seen::New: coin.SetAn(r, copy.Pans[r]); coin.SetDetectStatus(r, config::KOLVA_STATUS_PASS); break;
      case Seen::Old: coin.SetAn(r, copy.Ans[r]); coin.SetDetectStatus(r, config::KOLVA_STATUS_PASS); break;
      case Seen::Neither: coin.SetDetectStatus(r, config::KOLVA_STATUS_FAIL); break;
      case Seen::Silent:
        // What the server answered, where it said anything; a number it
        // was asked to change and did not confirm is an error.
        if (c.told && (*c.told)[r] != config::KOLVA_STATUS_UNTRIED) {
          coin.SetDetectStatus(r, (*c.told)[r]);
        } else if (base->Statuses[r] == config::KOLVA_STATUS_PASS && copy.Pans[r] != copy.Ans[r]) {
          coin.SetDetectStatus(r, config::KOLVA_STATUS_ERROR);
        }
        break;
    }
  }
  coin.Pans = coin.Ans;
  coin.Grade();
  coin.SetPownStringFromDetectStatus();
  // Never written off while 13 servers hold numbers the wallet knows.
  if (coin.GetGradeStatus() == config::COIN_STATUS_COUNTERFEIT && coin.passed >= config::MIN_QUORUM_COUNT) {
    p.Wait("coin " + p.Name(i) + " is held by " + std::to_string(coin.passed) + " servers only");
    return;
  }
  // The file on disk changes when its numbers or its name (its letters) do.
  const bool changed = !c.own.Read() || coin.Ans != c.own.coin.Ans || coin.GetIntName() != c.own.coin.OrigFilename;
  if (changed) p.Step(Step::Do::File, i, i, coin);
  if (!known) {
    p.Wait("coin " + p.Name(i) + ": a server asked for its new number did not answer");
    return;
  }
  p.DropCopy(i, i);
  p.plan_.ends[i] = End::Stayed;
}

// --- a chat payment ---

void ChatCoin(Planner& p, size_t i) {
  const FlightView& v = p.v_;
  const CoinView& c = v.coins[i];
  if (c.copy.state != FileState::Read) {
    if (c.copy.state == FileState::Unreadable) {
      p.Wait("the copy of coin " + p.Name(i) + " in Limbo does not read");
      return;
    }
    // The copy went: filed back, or paid.
    p.plan_.ends[i] = c.own.InBalance() ? End::Entered : End::Paid;
    return;
  }
  const Sight& s = c.seen;
  const Brisel& copy = c.copy.coin;
  const bool takeBack = copy.Pans != copy.Ans;
  if (!takeBack) {
    if (c.own.InBalance() || v.payment == FlightView::Payment::NeverSent) {
      // The numbers never left: the own file leaves the balance only
      // right before the payment is sent.
      if (!c.own.InBalance()) {
        p.Step(Step::Do::File, i, i,
               Filed(c, [&](int r) { return copy.Ans[r]; },
                     [&](int r) { return c.own.Read() ? std::optional<bool>(c.own.coin.Statuses[r] ==
                                                                              config::KOLVA_STATUS_PASS)
                                                      : std::optional<bool>(true); }));
        p.plan_.ends[i] = End::Entered;
      } else {
        p.plan_.ends[i] = End::Stayed;
      }
      p.DropCopy(i, i);
      return;
    }
    if (v.payment == FlightView::Payment::Accepted) {
      p.DropCopy(i, i);
      p.plan_.ends[i] = End::Paid;
      return;
    }
    if (v.asked && Quorum(s, {Seen::Neither})) {
      p.DropCopy(i, i);
      p.plan_.ends[i] = End::Paid;
      return;
    }
    if (!HasFresh(c)) {
      p.Wait("coin " + p.Name(i) + " of a payment waits to be taken back: no fresh numbers could be drawn");
      return;
    }
    // The chat server knows these numbers: the coin counts again only
    // under fresh ones. The take-back's proposals go on disk first.
    Brisel back = copy;
    back.Pans = c.fresh;
    std::array<bool, kServers> to{};
    for (int r = 0; r < kServers; ++r) to[r] = s[r] != Seen::Neither;
    p.Step(Step::Do::Rewrite, i, i, back);
    p.Follow(Send::Pown, i, to);
    p.Wait("coin " + p.Name(i) + " of a payment is taken back under fresh numbers");
    return;
  }
  if (Quorum(s, {Seen::New})) {
    p.Step(Step::Do::File, i, i,
           Filed(c, [&](int r) { return copy.Pans[r]; }, [&](int r) { return Holds(s[r], Seen::New); }));
    p.DropCopy(i, i);
    p.plan_.ends[i] = End::Entered;
    return;
  }
  if (Quorum(s, {Seen::Neither})) {
    p.DropCopy(i, i);
    p.plan_.ends[i] = End::Paid;
    return;
  }
  p.AgainWhereOld(Send::Pown, i);
  p.Wait("coin " + p.Name(i) + " of a payment: " +
         Planner::Tally(s, "hold it under fresh numbers", "under the numbers sent"));
}

// A payment that waits for some of its coins is booked once, whole, when
// the last of them is settled. Until then a coin the chat server took keeps
// its copy in "Limbo" and its place in the record: its value left the
// balance at the take-off, and the copy is what tells the limbo recovery
// that it is not booked yet. A coin back in the balance leaves the record
// (another flight may take it up and put a copy of its own into "Limbo"),
// once no request follows: the record is rewritten after its copy went,
// and while a request follows the coins keep their places in the view its
// answers are read into. A payment booked already keeps its record as it
// is (the id of its line is made from it).
void ChatWaiting(Planner& p) {
  const FlightView& v = p.v_;
  const std::vector<End>& ends = p.plan_.ends;
  const bool waits = !p.plan_.waits.empty() || std::find(ends.begin(), ends.end(), End::Waits) != ends.end();
  if (!waits) return;
  std::erase_if(p.plan_.steps, [&](const Step& s) { return s.what == Step::Do::DropCopy && ends[s.index] == End::Paid; });
  if (p.plan_.followUp.what != Send::None || v.booked) return;
  FlightRecord waiting = v.flight;
  waiting.coins.clear();
  for (size_t i = 0; i < v.coins.size(); ++i) {
    if (ends[i] == End::Waits || ends[i] == End::Paid) waiting.coins.push_back(v.flight.coins[i]);
  }
  if (waiting.coins.empty() || waiting.coins.size() == v.flight.coins.size()) return;
  p.plan_.record = std::move(waiting);
}

// --- a conversion of legacy coins ---

void Conversion(Planner& p) {
  const FlightView& v = p.v_;
  const FlightRecord& record = v.flight;
  if (record.seeds.empty()) {
    // The stack of legacy coins is on disk before the switch leaves, and
    // goes only with the record: without it the switch never left, or the
    // flight had ended. One that does not read cannot be sent again.
    bool anyRead = false, anyUnread = false;
    for (const auto& c : v.coins) {
      anyRead = anyRead || c.copy.Read();
      anyUnread = anyUnread || c.copy.state == FileState::Unreadable;
    }
    if (!anyRead) {
      if (anyUnread) {
        p.Wait("the legacy coins of the conversion in Limbo do not read");
        return;
      }
      for (size_t i = 0; i < v.coins.size(); ++i) p.plan_.ends[i] = End::Stayed;
      return;
    }
    // The shard switch: its answers decide whether the legacy coins went.
    const auto fate = v.switchVerdicts ? wallets::FateOf(*v.switchVerdicts) : wallets::Fate::Unknown;
    if (fate == wallets::Fate::Refused && v.firstSend && !v.offer) {
      // Refused by a quorum at the first try: the legacy coins never left.
      for (size_t i = 0; i < v.coins.size(); ++i) p.plan_.ends[i] = End::Stayed;
      return;
    }
    if (v.offer) {
      // 13 servers or more offered the same new coins: they took the legacy
      // ones, whatever the others said.
      if (!HasSeeds(v.seeds)) {
        p.Wait("the new coins of the conversion wait: no seeds could be drawn for their numbers");
        return;
      }
      auto chosen = ChooseNewCoins(LegacyTotalOf(v), *v.offer);
      if (!chosen || chosen->empty()) {
        // Nothing the offer holds replaces them, and no command asks for
        // another offer: the legacy coins are spent, and the flight ends
        // with nothing to pick up.
        for (size_t i = 0; i < v.coins.size(); ++i) p.plan_.ends[i] = End::Left;
        return;
      }
      // The next stage on disk before the pick-up leaves: the new coins and
      // the seeds their numbers come from in the record, then their copies,
      // which propose the numbers each server makes from its seed.
      FlightRecord next = record;
      next.seeds.assign(v.seeds.begin(), v.seeds.end());
      for (const auto& [den, sn] : *chosen) {
        next.coins.push_back({den, sn, Role::New});
        p.plan_.newCopies.push_back(PickupCopy(den, sn, v.seeds));
      }
      p.plan_.record = std::move(next);
      p.plan_.nextStage = true;
      p.Wait("the new coins of the conversion are picked up");
      return;
    }
    if (p.MaySend(Send::Switch)) {
      // Nothing of the switch is known (a kill before its answers): it goes
      // again under the same session, which a server that took it already
      // refuses and one that never got it takes now.
      p.plan_.followUp.what = Send::Switch;
      p.Wait("the shard switch of the conversion is sent again");
      return;
    }
    p.Wait("the servers took the legacy coins of a conversion, but no offer came back for them: no command asks "
           "a server for the offer of a switch it made");
    return;
  }
  std::array<bool, kServers> again{};
  bool any = false;
  std::vector<size_t> waiting;
  // New coins that 13 servers handed out and no pick-up can bring to the
  // others: those fix them (HeldUnder).
  std::vector<size_t> repairs;
  for (size_t i = 0; i < v.coins.size(); ++i) {
    const CoinView& c = v.coins[i];
    if (c.coin.role == Role::Legacy) {
      p.plan_.ends[i] = End::Left;
      continue;
    }
    if (c.own.InBalance()) {
      p.DropCopy(i, i);
      p.plan_.ends[i] = End::Entered;
      continue;
    }
    if (c.copy.state != FileState::Read) {
      p.Wait("the copy of new coin " + p.Name(i) + " does not read");
      continue;
    }
    const Sight& s = c.seen;
    const Brisel& copy = c.copy.coin;
    std::array<bool, kServers> held{};
    for (int r = 0; r < kServers; ++r) held[r] = HeldUnder(copy, s[r], r).has_value();
    if (v.asked && Quorum(held, s)) {
      p.Step(Step::Do::File, i, i, FiledAsHeld(c));
      p.DropCopy(i, i);
      p.plan_.ends[i] = End::Entered;
      continue;
    }
    waiting.push_back(i);
    if (!v.asked) {
      // Not asked yet: the first pick-up goes to every server.
      again.fill(true);
      any = true;
      continue;
    }
    const int holding = static_cast<int>(std::count(held.begin(), held.end(), true));
    if (!HasNumbers(copy) && AllAnswered(s) && p.MaySend(Send::Pickup)) {
      for (int r = 0; r < kServers; ++r) {
        if (!held[r]) {
          again[r] = true;
          any = true;
        }
      }
    } else if (holding >= config::MIN_QUORUM_COUNT) {
      repairs.push_back(i);
    }
    p.Wait("new coin " + p.Name(i) + ": " + Planner::Tally(s, "picked it up", "not"));
  }
  if (any && p.MaySend(Send::Pickup)) {
    for (const size_t i : waiting) {
      // A copy the record made again goes on disk before the pick-up that
      // hands the servers its seeds.
      const CoinView& c = v.coins[i];
      if (c.copy.coin.OrigFilename.empty()) p.Step(Step::Do::Rewrite, i, i, c.copy.coin);
      p.Follow(Send::Pickup, i, again);
    }
    if (!v.asked) p.Wait("the new coins of the conversion are picked up");
    return;
  }
  if (repairs.empty() || !p.MaySend(Send::Fix) || !HasSeeds(record.seeds)) return;
  // The servers that did not hand a coin out (they never opened the
  // session, or lost it) fix it, with the seeds of the pick-up.
  for (const size_t i : repairs) FixAtTheOthers(p, i, i, record.seeds);
  p.Wait("the new coins that 13 servers handed out are fixed at the others");
}

// --- a coin in "Limbo" without a flight: the recovery of an import ---

void LooseCoin(Planner& p, size_t i) {
  const FlightView& v = p.v_;
  const CoinView& c = v.coins[i];
  if (c.copy.state != FileState::Read) {
    p.Wait("coin " + p.Name(i) + " in Limbo does not read");
    return;
  }
  const Sight& s = c.seen;
  const Brisel& copy = c.copy.coin;
  Brisel coin = copy;
  for (int r = 0; r < kServers; ++r) {
    switch (s[r]) {
      case Seen::New: coin.SetAn(r, copy.Pans[r]); coin.SetDetectStatus(r, config::KOLVA_STATUS_PASS); break;
      case Seen::Old: coin.SetDetectStatus(r, config::KOLVA_STATUS_PASS); break;
      case Seen::Neither: coin.SetDetectStatus(r, config::KOLVA_STATUS_FAIL); break;
      case Seen::Silent: coin.SetDetectStatus(r, config::KOLVA_STATUS_NORESPONSE); break;
    }
  }
  coin.Grade();
  coin.SetPownStringFromDetectStatus();
  if (c.own.Read()) {
    // The same coin in the balance: the other side of a flight of a
    // version that kept no record.
    if (coin.IsAuthentic()) {
      if (c.own.coin.Ans != coin.Ans) {
        // The own file holds numbers the servers dropped: the recovered
        // coin takes its place (14 servers hold its numbers).
        Brisel in = coin;
        in.Pans = in.Ans;
        p.Step(Step::Do::File, i, i, in);
      }
      p.DropCopy(i, i);
      p.plan_.ends[i] = End::Stayed;
      return;
    }
    if (c.own.coin.Ans == copy.Ans && Quorum(s, {Seen::Neither})) {
      // No server holds the numbers the file and the copy share: the coin
      // was given up in an exchange that the servers applied.
      p.SendAwayIfCounted(i, i);
      p.DropCopy(i, i);
      p.plan_.ends[i] = End::Left;
      return;
    }
    p.Wait("coin " + p.Name(i) + " in Limbo beside its file in the balance: " +
           Planner::Tally(s, "hold its proposals", "its numbers"));
    return;
  }
  if (coin.IsAuthentic()) {
    Brisel in = coin;
    in.Pans = in.Ans;
    p.Step(Step::Do::File, i, i, in);
    p.DropCopy(i, i);
    p.plan_.ends[i] = End::Entered;
    return;
  }
  if (!v.asked) {
    p.Wait("coin " + p.Name(i) + " in Limbo was not looked for");
    return;
  }
  const bool kept = coin.GetGradeStatus() == config::COIN_STATUS_LIMBO || coin.passed >= config::MIN_QUORUM_COUNT;
  if (kept) {
    // Stays in "Limbo" with its proposals, under the numbers the servers
    // hold now and its letters.
    if (coin.GetIntName() != copy.OrigFilename || coin.Ans != copy.Ans) {
      Brisel limbo = coin;
      limbo.gradeStatus = config::COIN_STATUS_LIMBO;
      p.Step(Step::Do::Rewrite, i, i, limbo);
    }
    p.Wait("coin " + p.Name(i) + " in Limbo: " + Planner::Tally(s, "hold its proposals", "its numbers"));
    return;
  }
  p.Step(Step::Do::File, i, i, coin);
  p.DropCopy(i, i);
  p.plan_.ends[i] = End::Gone;
}

}  // namespace

bool FileView::InBalance() const {
  return Read() && (coin.Folder == wallets::kBank || coin.Folder == wallets::kFracked);
}

uint64_t CoinView::Value() const {
  Brisel probe = brisel::NewFromData(config::COIN_ID, coin.Denomination, coin.Sn, "");
  return coin.role == Role::Legacy ? 0 : probe.GetValue();
}

uint64_t Plan::ValueOf(const FlightView& v, End end) const {
  uint64_t sum = 0;
  for (size_t i = 0; i < ends.size() && i < v.coins.size(); ++i) {
    if (ends[i] == end) sum += v.coins[i].Value();
  }
  return sum;
}

Plan Decide(const FlightView& view) {
  Planner p(view);
  if (view.record.empty()) {
    for (size_t i = 0; i < view.coins.size(); ++i) LooseCoin(p, i);
    return p.Done();
  }
  switch (view.flight.op) {
    case FlightOp::Break:
    case FlightOp::Join: Exchange(p); break;
    case FlightOp::LockerStore:
      // The record keeps a code the wallet made until the flight ends: a
      // coin that still waits when the caller reads the result was
      // reported to it as not stored, and the recovery takes it back.
      for (size_t i = 0; i < view.coins.size(); ++i) StoreCoin(p, i);
      break;
    case FlightOp::LockerRemove:
      for (size_t i = 0; i < view.coins.size(); ++i) RemoveCoin(p, i);
      break;
    case FlightOp::Fix:
      for (size_t i = 0; i < view.coins.size(); ++i) FixCoin(p, i);
      break;
    case FlightOp::ChatPay:
      for (size_t i = 0; i < view.coins.size(); ++i) ChatCoin(p, i);
      ChatWaiting(p);
      break;
    case FlightOp::Convert: Conversion(p); break;
  }
  return p.Done();
}

Sight FromAnswers(Role role, std::span<const config::Verdict, kServers> statuses, const Sight* before) {
  Sight out{};
  for (int r = 0; r < kServers; ++r) {
    switch (statuses[r]) {
      case config::KOLVA_STATUS_PASS: out[r] = role == Role::GivenUp ? Seen::Neither : Seen::New; break;
      case config::KOLVA_STATUS_FAIL:
        // A pown of numbers a chat server knew fails where the server
        // refused it and where the chat server took the coin alike: only a
        // find tells which, so it is no answer yet. A refused fix: the
        // server knows the coin by neither number (it failed it before).
        out[r] = role == Role::PaidToChat ? Seen::Silent : role == Role::Renumbered ? Seen::Neither : Seen::Old;
        break;
      case config::KOLVA_STATUS_UNTRIED: out[r] = before ? (*before)[r] : Seen::Old; break;
      default: out[r] = Seen::Silent; break;
    }
  }
  return out;
}

Sight FromFind(const Brisel& copy, const Brisel& found) {
  Sight out{};
  for (int r = 0; r < kServers; ++r) {
    switch (found.Statuses[r]) {
      case config::KOLVA_STATUS_PASS:
        out[r] = copy.Pans[r] != copy.Ans[r] && found.Ans[r] == copy.Pans[r] ? Seen::New : Seen::Old;
        break;
      case config::KOLVA_STATUS_FAIL: out[r] = Seen::Neither; break;
      default: out[r] = Seen::Silent; break;
    }
  }
  return out;
}

}  // namespace bd::flight
