#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "internal/config/config.h"
#include "internal/flight/conversion.h"
#include "internal/flight/engine.h"
#include "internal/wallets/wallet.h"

// The plan of each kind of flight, from views made by hand: what the files
// are and what the servers said, and nothing else.
namespace bd::flight {
namespace {

using Do = Step::Do;

// Numbers that tell their kind and server apart.
enum Kind : uint8_t { kOld = 1, kProposal = 2, kKey = 3, kFresh = 4, kOther = 5 };

brisel::Number Num(uint8_t kind, int r) {
  brisel::Number n{};
  n[0] = kind;
  n[1] = static_cast<uint8_t>(r);
  n[15] = 0x5A;
  return n;
}

brisel::NumberList List(uint8_t kind) {
  brisel::NumberList l;
  for (int r = 0; r < kServers; ++r) l.Set(r, Num(kind, r));
  return l;
}

// A coin with the numbers of one kind and the proposals of another, as a
// file of `folder` holds it.
Brisel CoinIn(const char* folder, uint32_t sn, uint8_t ans, uint8_t pans, uint8_t den = 1) {
  Brisel c = brisel::NewFromData(config::COIN_ID, den, sn, std::string(kServers, 'p'));
  c.Ans = List(ans);
  c.Pans = List(pans);
  c.Folder = folder;
  c.OrigFilename = c.GetIntName();
  return c;
}

FileView Read(Brisel c) {
  FileView f;
  f.state = FileView::State::Read;
  f.coin = std::move(c);
  return f;
}

// What the servers said: runs of servers, in order from server 0.
Sight Said(std::initializer_list<std::pair<int, Seen>> runs) {
  Sight s{};
  s.fill(Seen::Silent);
  int r = 0;
  for (const auto& [n, seen] : runs) {
    for (int k = 0; k < n && r < kServers; ++k) s[r++] = seen;
  }
  return s;
}

CoinView Coin(Role role, FileView copy, FileView own, Sight seen) {
  CoinView c;
  c.coin = {copy.coin.Denomination, copy.coin.Sn, role};
  c.copy = std::move(copy);
  c.own = std::move(own);
  c.seen = seen;
  return c;
}

FlightView ViewOf(FlightOp op, std::vector<CoinView> coins) {
  FlightView v;
  v.record = "flight-1-1";
  v.flight.op = op;
  for (const auto& c : coins) v.flight.coins.push_back(c.coin);
  v.coins = std::move(coins);
  v.asked = true;
  return v;
}

std::vector<std::pair<Do, size_t>> Steps(const Plan& p) {
  std::vector<std::pair<Do, size_t>> out;
  for (const auto& s : p.steps) out.emplace_back(s.what, s.index);
  return out;
}

const Step* StepOf(const Plan& p, Do what, size_t index) {
  for (const auto& s : p.steps) {
    if (s.what == what && s.index == index) return &s;
  }
  return nullptr;
}

// A coin's case: what the servers said, what becomes of it (Waits: it
// waits) and the request that goes again, if any.
struct SplitCase {
  const char* name;
  Sight seen;
  End end;
  Send followUp;
};

// --- a break: one coin given up for two new ones ---

// The copy of a new coin of an exchange: its proposals, and no number yet.
Brisel NewCopy(uint32_t sn) {
  Brisel c = CoinIn(wallets::kLimbo, sn, kOld, kProposal, 0);
  c.Ans = brisel::NumberList{};
  return c;
}

FlightView Break(Sight given, Sight made) {
  return ViewOf(FlightOp::Break,
                {Coin(Role::GivenUp, Read(CoinIn(wallets::kLimbo, 10, kOld, kOld)),
                      Read(CoinIn(wallets::kBank, 10, kOld, kOld)), given),
                 Coin(Role::New, Read(NewCopy(11)), {}, made), Coin(Role::New, Read(NewCopy(12)), {}, made)});
}

TEST(PlanOfABreak, TheQuorumDecidesTheWholeExchange) {
  struct Case {
    const char* name;
    Sight given, made;
    std::vector<End> ends;  // empty: it waits
  };
  const Sight applied = Said({{25, Seen::Neither}});
  const Case cases[] = {
      {"applied by all", applied, Said({{25, Seen::New}}), {End::Left, End::Entered, End::Entered}},
      {"14 apply, 11 refuse", Said({{14, Seen::Neither}, {11, Seen::Old}}), Said({{14, Seen::New}, {11, Seen::Old}}),
       {End::Left, End::Entered, End::Entered}},
      {"14 apply, 11 silent", Said({{14, Seen::Neither}}), Said({{14, Seen::New}}),
       {End::Left, End::Entered, End::Entered}},
      {"12 apply, 13 silent", Said({{12, Seen::Neither}}), Said({{12, Seen::New}}), {}},
      {"13 apply, 11 refuse, 1 silent", Said({{13, Seen::Neither}, {11, Seen::Old}}),
       Said({{13, Seen::New}, {11, Seen::Old}}), {}},
      {"refused by all", Said({{25, Seen::Old}}), Said({{25, Seen::Old}}), {End::Stayed, End::Gone, End::Gone}},
      {"11 apply, 14 refuse", Said({{11, Seen::Neither}, {14, Seen::Old}}), Said({{11, Seen::New}, {14, Seen::Old}}),
       {End::Stayed, End::Gone, End::Gone}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Plan p = Decide(Break(c.given, c.made));
    if (c.ends.empty()) {
      EXPECT_FALSE(p.Settled());
      EXPECT_TRUE(p.steps.empty()) << "a split touches no file";
      EXPECT_FALSE(p.waits.empty());
      EXPECT_EQ(p.followUp.what, Send::None);
      continue;
    }
    EXPECT_TRUE(p.Settled());
    EXPECT_EQ(p.ends, c.ends);
    if (c.ends[0] == End::Left) {
      // Out of the balance first, then the new coins in, then the copies.
      EXPECT_EQ(Steps(p), (std::vector<std::pair<Do, size_t>>{
                              {Do::SendAway, 0}, {Do::File, 1}, {Do::File, 2}, {Do::DropCopy, 0}, {Do::DropCopy, 1},
                              {Do::DropCopy, 2}}));
      const Step* filed = StepOf(p, Do::File, 1);
      ASSERT_TRUE(filed);
      for (int r = 0; r < kServers; ++r) {
        EXPECT_EQ(filed->coin.Ans[r], Num(kProposal, r)) << r;
        EXPECT_EQ(filed->coin.Statuses[r],
                  c.made[r] == Seen::New ? config::KOLVA_STATUS_PASS
                  : c.made[r] == Seen::Silent ? config::KOLVA_STATUS_NORESPONSE
                                              : config::KOLVA_STATUS_FAIL)
            << r;
      }
    } else {
      EXPECT_EQ(Steps(p), (std::vector<std::pair<Do, size_t>>{{Do::DropCopy, 0}, {Do::DropCopy, 1}, {Do::DropCopy, 2}}));
    }
  }
}

// A break that 13 servers applied and 12 did not, or the other way round,
// cannot be sent again: the side of the 13 is fixed at the others, on seeds
// the record keeps before the fix leaves.
TEST(PlanOfABreak, ASplitOfThirteenToTwelveIsFixedForTheThirteen) {
  struct Case {
    const char* name;
    Sight given, made;
    bool taken;           // the new coins win
    bool seedsRecorded;   // a fix was planned before (a kill since)
  };
  const Case cases[] = {
      {"13 apply, 12 refuse", Said({{13, Seen::Neither}, {12, Seen::Old}}), Said({{13, Seen::New}, {12, Seen::Old}}),
       true, false},
      {"13 apply, 12 lost the session", Said({{13, Seen::Neither}, {12, Seen::Old}}),
       Said({{13, Seen::New}, {12, Seen::Neither}}), true, true},
      {"12 apply, 13 refuse", Said({{12, Seen::Neither}, {13, Seen::Old}}), Said({{12, Seen::New}, {13, Seen::Old}}),
       false, false},
      {"12 apply, 13 refuse, seeds recorded", Said({{12, Seen::Neither}, {13, Seen::Old}}),
       Said({{12, Seen::New}, {13, Seen::Old}}), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlightView v = Break(c.given, c.made);
    for (int r = 0; r < kServers; ++r) v.seeds[static_cast<size_t>(r)] = Num(kFresh, r);
    std::vector<brisel::Number> seeds(v.seeds.begin(), v.seeds.end());
    if (c.seedsRecorded) {
      for (auto& s : seeds) s[2] = 0x77;  // the record's, not the view's
      v.flight.seeds = seeds;
    }
    const Plan p = Decide(v);
    EXPECT_FALSE(p.Settled());
    EXPECT_FALSE(p.waits.empty());
    // Written into the record, which the fix reads, unless it holds them.
    if (c.seedsRecorded) {
      EXPECT_FALSE(p.record.has_value());
    } else {
      ASSERT_TRUE(p.record.has_value());
      EXPECT_EQ(p.record->seeds, seeds);
    }
    // The coin given up leaves the balance when the new ones win, and only
    // then; no copy goes while the fix is open.
    EXPECT_EQ(StepOf(p, Do::SendAway, 0) != nullptr, c.taken);
    EXPECT_FALSE(StepOf(p, Do::File, 0) || StepOf(p, Do::File, 1) || StepOf(p, Do::File, 2));
    EXPECT_FALSE(StepOf(p, Do::DropCopy, 0) || StepOf(p, Do::DropCopy, 1) || StepOf(p, Do::DropCopy, 2));
    const std::vector<size_t> winners = c.taken ? std::vector<size_t>{1, 2} : std::vector<size_t>{0};
    ASSERT_EQ(p.followUp.what, Send::Fix);
    ASSERT_EQ(p.followUp.coins, winners);
    const Sight& side = c.taken ? c.made : c.given;
    const Seen held = c.taken ? Seen::New : Seen::Old;
    for (size_t k = 0; k < winners.size(); ++k) {
      const size_t i = winners[k];
      const Brisel& copy = v.coins[i].copy.coin;
      const auto* rewrite = StepOf(p, Do::Rewrite, i);
      ASSERT_TRUE(rewrite) << i;
      for (int r = 0; r < kServers; ++r) {
        const bool holds = side[r] == held;
        EXPECT_EQ(p.followUp.to[k][r], !holds) << i << " " << r;
        // Its own numbers are those its side holds; the others are proposed
        // the number of their seed.
        EXPECT_EQ(rewrite->coin.Ans[r], copy.Pans[r]) << i << " " << r;
        EXPECT_EQ(rewrite->coin.Pans[r],
                  holds ? copy.Pans[r]
                        : brisel::FixedNumber(r, copy.Denomination, copy.Sn, seeds[static_cast<size_t>(r)]))
            << i << " " << r;
      }
    }
    // The other side stays as it is until the fix is whole.
    for (size_t i = 0; i < v.coins.size(); ++i) {
      if (std::find(winners.begin(), winners.end(), i) == winners.end()) {
        EXPECT_FALSE(StepOf(p, Do::Rewrite, i)) << i;
      }
      EXPECT_EQ(p.ends[i], End::Waits) << i;
    }

    // A find after the rewrite: its side holds the copy's own numbers, the
    // others neither. The fix goes again with the same numbers.
    FlightView after = v;
    after.flight.seeds = seeds;
    for (size_t k = 0; k < winners.size(); ++k) {
      const size_t i = winners[k];
      after.coins[i].copy.coin = StepOf(p, Do::Rewrite, i)->coin;
      for (int r = 0; r < kServers; ++r) after.coins[i].seen[r] = side[r] == held ? Seen::Old : Seen::Neither;
    }
    const Plan again = Decide(after);
    EXPECT_FALSE(again.record.has_value());
    EXPECT_FALSE(StepOf(again, Do::Rewrite, winners.front()));
    EXPECT_EQ(again.followUp.what, Send::Fix);
    // Right after a fix, another would get the same answers.
    after.lastSent = Send::Fix;
    EXPECT_EQ(Decide(after).followUp.what, Send::None);

    // One more of the others took the fix: 14 hold each coin of the side,
    // which is filed under the numbers each holds, and the copies go.
    int first = -1;
    for (int r = 0; r < kServers && first < 0; ++r) first = side[r] == held ? -1 : r;
    for (const size_t i : winners) after.coins[i].seen[static_cast<size_t>(first)] = Seen::New;
    const Plan done = Decide(after);
    EXPECT_TRUE(done.Settled());
    for (const size_t i : winners) {
      const auto* filed = StepOf(done, Do::File, i);
      ASSERT_TRUE(filed) << i;
      const Brisel& fixing = after.coins[i].copy.coin;
      for (int r = 0; r < kServers; ++r) {
        if (after.coins[i].seen[r] == Seen::Neither) continue;
        EXPECT_EQ(filed->coin.Ans[r], r == first ? fixing.Pans[r] : fixing.Ans[r]) << i << " " << r;
      }
    }
    // The coin given up never left the balance when it wins: its file there
    // is rewritten under the numbers held.
    EXPECT_EQ(done.ends, c.taken ? (std::vector<End>{End::Left, End::Entered, End::Entered})
                                 : (std::vector<End>{End::Stayed, End::Gone, End::Gone}));
    for (size_t i = 0; i < v.coins.size(); ++i) EXPECT_TRUE(StepOf(done, Do::DropCopy, i)) << i;
  }
}

// Neither side can be decided for: the coins given up stay and nothing is
// fixed.
TEST(PlanOfABreak, NoSideThatTwelveOrASilentServerMayHoldIsFixed) {
  struct Case {
    const char* name;
    Sight given, made;
  };
  const Case cases[] = {
      {"13 apply, 11 refuse, 1 silent", Said({{13, Seen::Neither}, {11, Seen::Old}}),
       Said({{13, Seen::New}, {11, Seen::Old}})},
      {"12 apply, 12 refuse, 1 lost both", Said({{12, Seen::Neither}, {12, Seen::Old}, {1, Seen::Neither}}),
       Said({{12, Seen::New}, {12, Seen::Old}, {1, Seen::Neither}})},
      {"13 hold each side, one server both", Said({{13, Seen::Old}, {12, Seen::Neither}}),
       Said({{12, Seen::Old}, {13, Seen::New}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlightView v = Break(c.given, c.made);
    for (int r = 0; r < kServers; ++r) v.seeds[static_cast<size_t>(r)] = Num(kFresh, r);
    const Plan p = Decide(v);
    EXPECT_FALSE(p.Settled());
    EXPECT_TRUE(p.steps.empty());
    EXPECT_EQ(p.followUp.what, Send::None);
    EXPECT_FALSE(p.record.has_value());
  }
}

TEST(PlanOfABreak, ACopyThatDoesNotReadStandsOnTheOwnFileOrWaits) {
  // The copy of the coin given up is cut short; its own file still reads.
  FlightView v = Break(Said({{25, Seen::Neither}}), Said({{25, Seen::New}}));
  v.coins[0].copy.state = FileView::State::Unreadable;
  Plan p = Decide(v);
  EXPECT_TRUE(p.Settled());
  EXPECT_EQ(p.ends, (std::vector<End>{End::Left, End::Entered, End::Entered}));
  EXPECT_TRUE(StepOf(p, Do::SendAway, 0)) << "the dead coin leaves the balance";
  EXPECT_TRUE(StepOf(p, Do::TrashCopy, 0)) << "the unreadable copy is set aside, not deleted";

  // Without any file of that coin, the others wait with it.
  v.coins[0].own = {};
  p = Decide(v);
  EXPECT_FALSE(p.Settled());
  EXPECT_TRUE(p.steps.empty());
  EXPECT_NE(p.waits.find("does not read"), std::string::npos) << p.waits;
}

TEST(PlanOfABreak, ANewCoinFiledBeforeAKillStandsOnItsOwnFile) {
  // A landing killed after it filed coin 11 and removed its copy: the file
  // holds the proposals as its numbers, and the servers hold them.
  FlightView v = Break(Said({{25, Seen::Neither}}), Said({{25, Seen::New}}));
  v.coins[1].copy = {};
  v.coins[1].own = Read(CoinIn(wallets::kBank, 11, kProposal, kProposal, 0));
  v.coins[1].seen = Said({{25, Seen::Old}});
  const Plan p = Decide(v);
  EXPECT_TRUE(p.Settled());
  EXPECT_EQ(p.ends, (std::vector<End>{End::Left, End::Entered, End::Entered}));
  EXPECT_FALSE(StepOf(p, Do::File, 1)) << "filed already";
}

// --- a store: each coin on its own ---

FlightView Store(Sight seen, bool ownCode, bool codeLeft, bool holdForCaller = false) {
  FileView own = Read(CoinIn(wallets::kSent, 20, kOld, kOld));
  FlightView v = ViewOf(FlightOp::LockerStore,
                        {Coin(Role::Stored, Read(CoinIn(wallets::kLimbo, 20, kOld, kKey)), own, seen)});
  v.keys = List(kKey);
  if (ownCode) v.flight.code = "ABC-DEFG";
  v.codeLeft = codeLeft;
  v.holdForCaller = holdForCaller;
  v.coins[0].fresh = List(kFresh);
  return v;
}

TEST(PlanOfAStore, UnderTheCallersCodeTheQuorumBooksOrReturnsIt) {
  const SplitCase cases[] = {
      {"stored by all", Said({{25, Seen::New}}), End::Stored, Send::None},
      {"stored by 14, the key held by none elsewhere", Said({{14, Seen::New}, {11, Seen::Neither}}), End::Stored,
       Send::None},
      {"a find that reports a coin in a locker under none", Said({{25, Seen::Neither}}), End::Stored, Send::None},
      {"refused by 14", Said({{11, Seen::New}, {14, Seen::Old}}), End::Entered, Send::None},
      {"13 stored, 12 refused: sent again to the 12", Said({{13, Seen::New}, {12, Seen::Old}}), End::Waits,
       Send::Store},
      {"13 stored, 12 silent", Said({{13, Seen::New}}), End::Waits, Send::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Plan p = Decide(Store(c.seen, false, true));
    EXPECT_EQ(p.ends[0], c.end);
    EXPECT_EQ(p.followUp.what, c.followUp);
    if (c.end == End::Entered) {
      // Back from its copy: the own file left the balance at take-off.
      const Step* filed = StepOf(p, Do::File, 0);
      ASSERT_TRUE(filed);
      EXPECT_EQ(filed->coin.Ans, List(kOld));
    }
    if (c.followUp == Send::Store) {
      ASSERT_EQ(p.followUp.to.size(), 1u);
      for (int r = 0; r < kServers; ++r) EXPECT_EQ(p.followUp.to[0][r], r >= 13) << r;
    }
    EXPECT_EQ(p.Settled(), c.end != End::Waits);
  }
}

TEST(PlanOfAStore, UnderTheWalletsOwnCodeItIsNeverBookedButTakenBack) {
  struct Case {
    const char* name;
    Sight seen;
  };
  const Case cases[] = {
      {"stored by all", Said({{25, Seen::New}})},
      {"stored by 13, 12 never asked", Said({{13, Seen::New}, {12, Seen::Old}})},
      {"12 in the locker, 13 held under neither", Said({{12, Seen::New}, {13, Seen::Neither}})},
      {"a find that reports a coin in a locker under none", Said({{25, Seen::Neither}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Plan p = Decide(Store(c.seen, true, false));
    EXPECT_EQ(p.ends[0], End::Waits);
    EXPECT_FALSE(p.Settled());
    EXPECT_EQ(p.followUp.what, Send::Remove);
    const Step* back = StepOf(p, Do::Rewrite, 0);
    ASSERT_TRUE(back) << "the take-back's numbers are on disk before it leaves";
    for (int r = 0; r < kServers; ++r) {
      const bool inLocker = c.seen[r] != Seen::Old;
      EXPECT_EQ(p.followUp.to[0][r], inLocker) << r;
      // The key where a server may hold the coin in the locker, the
      // wallet's own number where it never stored it: never the key there.
      EXPECT_EQ(back->coin.Ans[r], inLocker ? Num(kKey, r) : Num(kOld, r)) << r;
      EXPECT_EQ(back->coin.Pans[r], inLocker ? Num(kFresh, r) : Num(kOld, r)) << r;
    }
  }
  // Refused by a quorum: it never left, whoever has the code.
  const Plan refused = Decide(Store(Said({{25, Seen::Old}}), true, false));
  EXPECT_EQ(refused.ends[0], End::Entered);
  EXPECT_TRUE(refused.Settled());
}

TEST(PlanOfAStore, TheTakeBacksCopyFilesTheCoinOnceFourteenHoldTheFreshNumbers) {
  // The copy after the take-back's rewrite: the key as number where the
  // remove was asked, a fresh proposal there.
  Brisel copy = CoinIn(wallets::kLimbo, 20, kKey, kFresh);
  for (int r = 20; r < kServers; ++r) {
    copy.SetAn(r, Num(kOld, r));
    copy.SetPan(r, Num(kOld, r));
  }
  FlightView v = Store(Said({{20, Seen::New}, {5, Seen::Old}}), true, false);
  v.coins[0].copy = Read(copy);
  Plan p = Decide(v);
  EXPECT_EQ(p.ends[0], End::Entered);
  const Step* filed = StepOf(p, Do::File, 0);
  ASSERT_TRUE(filed);
  for (int r = 0; r < kServers; ++r) EXPECT_EQ(filed->coin.Ans[r], r < 20 ? Num(kFresh, r) : Num(kOld, r)) << r;

  // Split and all answered (8 under the fresh numbers, 12 still in the
  // locker, 5 never asked): asked again where it is still in the locker;
  // after that same request, it waits.
  v.coins[0].seen = Said({{8, Seen::New}, {17, Seen::Old}});
  v.lastSent = Send::None;
  p = Decide(v);
  EXPECT_EQ(p.ends[0], End::Waits);
  EXPECT_EQ(p.followUp.what, Send::Remove);
  for (int r = 0; r < kServers; ++r) EXPECT_EQ(p.followUp.to[0][r], r >= 8 && r < 20) << r;
  v.lastSent = Send::Remove;
  v.firstSend = false;
  p = Decide(v);
  EXPECT_EQ(p.followUp.what, Send::None);
  EXPECT_EQ(p.ends[0], End::Waits);

  // Asked again and refused everywhere, the fresh numbers held nowhere:
  // the code's holder took it out of the locker; nothing is the wallet's.
  v.coins[0].seen = Said({{25, Seen::Old}});
  p = Decide(v);
  EXPECT_EQ(p.ends[0], End::Gone);
  EXPECT_TRUE(p.Settled());
  // The same answers from a find, before the take-back was sent again: it
  // goes again first.
  v.lastSent = Send::None;
  p = Decide(v);
  EXPECT_EQ(p.ends[0], End::Waits);
  EXPECT_EQ(p.followUp.what, Send::Remove);
}

TEST(PlanOfAStore, HeldForItsCallerEveryCopyStays) {
  const Plan p = Decide(Store(Said({{25, Seen::New}}), true, false, true));
  EXPECT_EQ(p.ends[0], End::Stored);
  EXPECT_FALSE(p.Settled());
  EXPECT_FALSE(StepOf(p, Do::DropCopy, 0));
  EXPECT_FALSE(p.waits.empty());
}

// --- a remove under the caller's code ---

FlightView Remove(Sight seen) {
  return ViewOf(FlightOp::LockerRemove,
                {Coin(Role::OutOfLocker, Read(CoinIn(wallets::kLimbo, 30, kKey, kProposal)), {}, seen)});
}

TEST(PlanOfARemove, ASplitIsAskedForAgainWithTheKeysOnDisk) {
  const SplitCase cases[] = {
      {"handed over by 14", Said({{14, Seen::New}, {11, Seen::Old}}), End::Entered, Send::None},
      {"13 hand over, 11 refuse, 1 errs", Said({{13, Seen::New}, {11, Seen::Old}}), End::Waits, Send::None},
      {"13 hand over, 12 refuse", Said({{13, Seen::New}, {12, Seen::Old}}), End::Waits, Send::Remove},
      {"8 hand over, 11 refuse, 6 neither", Said({{8, Seen::New}, {11, Seen::Old}, {6, Seen::Neither}}), End::Waits,
       Send::Remove},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Plan p = Decide(Remove(c.seen));
    EXPECT_EQ(p.ends[0], c.end);
    EXPECT_EQ(p.followUp.what, c.followUp);
    if (c.followUp == Send::Remove) {
      for (int r = 0; r < kServers; ++r) EXPECT_EQ(p.followUp.to[0][r], c.seen[r] != Seen::New) << r;
    }
  }
  // After that request, every server answering and none holding our
  // numbers: the coin was not the locker's to give.
  FlightView v = Remove(Said({{25, Seen::Neither}}));
  v.lastSent = Send::Remove;
  const Plan gone = Decide(v);
  EXPECT_EQ(gone.ends[0], End::Gone);
  EXPECT_TRUE(gone.Settled());
}

// --- the fix of a fracked coin ---

TEST(PlanOfAFix, ACoinThirteenServersHoldIsNeverWrittenOff) {
  // Renumbered at 12 servers, which answer neither; 13 hold the old number.
  Brisel copy = CoinIn(wallets::kLimbo, 40, kOld, kOld);
  for (int r = 13; r < kServers; ++r) copy.SetPan(r, Num(kProposal, r));
  FlightView v = ViewOf(FlightOp::Fix, {Coin(Role::Renumbered, Read(copy), Read(CoinIn(wallets::kFracked, 40, kOld, kOld)),
                                             Said({{13, Seen::Old}, {12, Seen::Neither}}))});
  Plan p = Decide(v);
  EXPECT_EQ(p.ends[0], End::Waits);
  EXPECT_FALSE(StepOf(p, Do::File, 0)) << "no file into Counterfeit";
  EXPECT_NE(p.waits.find("13 servers"), std::string::npos) << p.waits;

  // 14 of them: fracked, under the numbers each server holds.
  v.coins[0].seen = Said({{13, Seen::Old}, {1, Seen::New}, {11, Seen::Neither}});
  p = Decide(v);
  EXPECT_EQ(p.ends[0], End::Stayed);
  const Step* filed = StepOf(p, Do::File, 0);
  ASSERT_TRUE(filed);
  EXPECT_EQ(filed->coin.Ans[13], Num(kProposal, 13));
  EXPECT_EQ(filed->coin.Ans[14], Num(kOld, 14));
  EXPECT_EQ(wallets::Wallet::GetTargetDir(filed->coin), wallets::kFracked);
}

TEST(PlanOfAFix, ASecondFileUnderTheFiledNameGoesBeforeTheFiling) {
  // A kill of an older version between the filing of the fixed coin and
  // the removal of its fracked file left both: the second one already has
  // the name the coin is filed under.
  Brisel copy = CoinIn(wallets::kLimbo, 40, kOld, kOld);
  copy.SetPan(24, Num(kProposal, 24));
  Brisel fracked = CoinIn(wallets::kFracked, 40, kOld, kOld);
  Brisel second = CoinIn(wallets::kBank, 40, kOld, kOld);
  second.SetAn(24, Num(kProposal, 24));
  second.Pans = second.Ans;
  CoinView c = Coin(Role::Renumbered, Read(copy), Read(fracked), Said({{24, Seen::Old}, {1, Seen::New}}));
  c.others.push_back(Read(second));
  const Plan p = Decide(ViewOf(FlightOp::Fix, {c}));
  EXPECT_EQ(p.ends[0], End::Stayed);
  const auto steps = Steps(p);
  const auto filing = std::find(steps.begin(), steps.end(), std::pair{Do::File, size_t{0}});
  const auto drop = std::find(steps.begin(), steps.end(), std::pair{Do::DropOther, size_t{0}});
  ASSERT_NE(filing, steps.end());
  ASSERT_NE(drop, steps.end());
  EXPECT_EQ(StepOf(p, Do::File, 0)->coin.GetIntName(), second.OrigFilename) << "the case is the one of the name taken";
  EXPECT_LT(drop, filing) << "else the filing finds its name taken";
}

// --- a chat payment ---

FlightView Payment(FlightView::Payment outcome, Sight seen, bool rewritten = false) {
  FlightView v = ViewOf(FlightOp::ChatPay, {Coin(Role::PaidToChat,
                                                 Read(CoinIn(wallets::kLimbo, 50, kOld, rewritten ? kFresh : kOld)),
                                                 Read(CoinIn(wallets::kSent, 50, kOld, kOld)), seen)});
  v.flight.owner = {wallets::FlightOwner::Kind::ChatPayment, 6};
  v.payment = outcome;
  v.asked = !rewritten ? false : true;
  v.coins[0].fresh = List(kFresh);
  return v;
}

TEST(PlanOfAChatPayment, WhatTheChatServerDidDecides) {
  // Taken: paid.
  Plan p = Decide(Payment(FlightView::Payment::Accepted, Said({})));
  EXPECT_EQ(p.ends[0], End::Paid);
  EXPECT_TRUE(p.Settled());
  // Never reached: back as it was.
  p = Decide(Payment(FlightView::Payment::NeverSent, Said({})));
  EXPECT_EQ(p.ends[0], End::Entered);
  ASSERT_TRUE(StepOf(p, Do::File, 0));
  EXPECT_EQ(StepOf(p, Do::File, 0)->coin.Ans, List(kOld));
  // Refused or no answer: the chat server knows the numbers, so the coin
  // counts again only under fresh ones, on disk before the pown leaves.
  p = Decide(Payment(FlightView::Payment::Unknown, Said({})));
  EXPECT_EQ(p.ends[0], End::Waits);
  EXPECT_EQ(p.followUp.what, Send::Pown);
  ASSERT_TRUE(StepOf(p, Do::Rewrite, 0));
  EXPECT_EQ(StepOf(p, Do::Rewrite, 0)->coin.Pans, List(kFresh));
  EXPECT_FALSE(StepOf(p, Do::File, 0));
}

TEST(PlanOfAChatPayment, TheTakeBackFilesWhatComesBackAndCountsTheRestAsPaid) {
  const SplitCase cases[] = {
      {"back under fresh numbers", Said({{25, Seen::New}}), End::Entered, Send::None},
      {"taken by the chat server", Said({{25, Seen::Neither}}), End::Paid, Send::None},
      {"taken, 11 silent", Said({{14, Seen::Neither}}), End::Paid, Send::None},
      {"13 fresh, 12 under the numbers sent", Said({{13, Seen::New}, {12, Seen::Old}}), End::Waits, Send::Pown},
      {"13 fresh, 12 silent", Said({{13, Seen::New}}), End::Waits, Send::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Plan p = Decide(Payment(FlightView::Payment::Unknown, c.seen, true));
    EXPECT_EQ(p.ends[0], c.end);
    EXPECT_EQ(p.followUp.what, c.followUp);
    if (c.end == End::Entered) {
      ASSERT_TRUE(StepOf(p, Do::File, 0));
      EXPECT_EQ(StepOf(p, Do::File, 0)->coin.Ans, List(kFresh));
    }
  }
}

// A take-back's pown fails where a coin server refused it and where the
// chat server took the coin alike: the fail alone writes nothing off, and
// a coin paid to a chat server is the one role whose fail is no answer.
TEST(PlanOfAChatPayment, APownThatFailsWritesNothingOffUntilAFindTells) {
  using config::KOLVA_STATUS_ERROR, config::KOLVA_STATUS_FAIL, config::KOLVA_STATUS_PASS;
  struct Case {
    const char* name;
    int passed, failed;  // from server 0 on; the rest did not answer
    End end;
  };
  const Case cases[] = {
      {"every server failed it", 0, 25, End::Waits},
      {"14 failed it, 11 did not answer", 0, 14, End::Waits},
      {"13 passed it, 12 failed it", 13, 12, End::Waits},
      {"14 passed it, 11 failed it", 14, 11, End::Entered},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    brisel::StatusList pown{};
    for (int r = 0; r < kServers; ++r) {
      pown[r] = r < c.passed ? KOLVA_STATUS_PASS : r < c.passed + c.failed ? KOLVA_STATUS_FAIL : KOLVA_STATUS_ERROR;
    }
    const Sight seen = FromAnswers(Role::PaidToChat, pown);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), Seen::Neither), 0);
    FlightView v = Payment(FlightView::Payment::Unknown, seen, true);
    v.lastSent = Send::Pown;
    const Plan p = Decide(v);
    EXPECT_EQ(p.ends[0], c.end);
    EXPECT_FALSE(StepOf(p, Do::DropCopy, 0) && c.end != End::Entered) << "the copy holds the only numbers 14 hold";
    EXPECT_EQ(p.followUp.what, Send::None) << "no pown goes twice in a row";
  }
  // Every other role reads a fail as before: refused (a fix: known by
  // neither number).
  brisel::StatusList failed{};
  failed.fill(KOLVA_STATUS_FAIL);
  const struct {
    Role role;
    Seen seen;
  } roles[] = {{Role::PaidToChat, Seen::Silent}, {Role::Renumbered, Seen::Neither}, {Role::New, Seen::Old},
               {Role::GivenUp, Seen::Old},       {Role::Stored, Seen::Old}};
  for (const auto& r : roles) EXPECT_EQ(FromAnswers(r.role, failed)[7], r.seen) << static_cast<int>(r.role);
}

// A payment that waits for some of its coins is booked whole once the last
// is settled: until then a coin the chat server took keeps its copy and
// its place in the record (its value is out of the balance, unbooked), and
// a coin back in the balance leaves the record once no request follows
// (another flight may take it up and put copies of its own into "Limbo").
TEST(PlanOfAChatPayment, AWaitingPaymentKeepsWhatWasTakenAndLetsGoWhatCameBack) {
  auto twoCoins = [](Sight first, Sight second) {
    FlightView v = Payment(FlightView::Payment::Unknown, first, true);
    CoinView other = v.coins[0];
    other.coin.Sn = 51;
    other.copy.coin = CoinIn(wallets::kLimbo, 51, kOld, kFresh);
    other.own.coin = CoinIn(wallets::kSent, 51, kOld, kOld);
    other.seen = second;
    v.coins.push_back(other);
    v.flight.coins.push_back(other.coin);
    return v;
  };
  const struct {
    const char* name;
    Sight first, second;
    End firstEnd;
    bool firstCopyGoes;
    std::vector<uint32_t> record;  // the coins the rewritten record names; none: not rewritten
    bool settled;
  } cases[] = {
      {"paid, and one that waits for servers", Said({{25, Seen::Neither}}), Said({{13, Seen::New}}), End::Paid,
       false, {}, false},
      {"back, and one that waits for servers", Said({{25, Seen::New}}), Said({{13, Seen::New}}), End::Entered, true,
       {51}, false},
      {"paid, and one whose pown goes again", Said({{25, Seen::Neither}}), Said({{13, Seen::New}, {12, Seen::Old}}),
       End::Paid, false, {}, false},
      {"back, and one whose pown goes again", Said({{25, Seen::New}}), Said({{13, Seen::New}, {12, Seen::Old}}),
       End::Entered, true, {}, false},
      {"both wait", Said({{13, Seen::New}}), Said({{13, Seen::New}}), End::Waits, false, {}, false},
      {"paid, and one back", Said({{25, Seen::Neither}}), Said({{25, Seen::New}}), End::Paid, true, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Plan p = Decide(twoCoins(c.first, c.second));
    EXPECT_EQ(p.Settled(), c.settled);
    EXPECT_EQ(p.ends[0], c.firstEnd);
    EXPECT_EQ(StepOf(p, Do::DropCopy, 0) != nullptr, c.firstCopyGoes);
    ASSERT_EQ(p.record.has_value(), !c.record.empty());
    if (c.record.empty()) continue;
    std::vector<uint32_t> named;
    for (const auto& coin : p.record->coins) named.push_back(coin.Sn);
    EXPECT_EQ(named, c.record);
    EXPECT_EQ(p.record->owner, (wallets::FlightOwner{wallets::FlightOwner::Kind::ChatPayment, 6}));
  }
  // Booked already (a settling plan whose steps a kill or a failed write
  // stopped): the record stays as the id of its line was made from it.
  FlightView booked = twoCoins(Said({{25, Seen::New}}), Said({{13, Seen::New}}));
  booked.booked = true;
  const Plan p = Decide(booked);
  EXPECT_EQ(p.ends[0], End::Entered);
  EXPECT_FALSE(p.record.has_value());
}

// --- a conversion of legacy coins ---

FlightView Conversion() {
  Brisel legacy = brisel::NewFromData(config::COIN_ID, 25, 60, "");
  legacy.SplitNumber = 1;
  CoinView c;
  c.coin = {legacy.Denomination, legacy.Sn, Role::Legacy};
  c.copy = Read(legacy);
  c.seen.fill(Seen::Silent);
  FlightView v = ViewOf(FlightOp::Convert, {c});
  v.flight.session = {1, 2, 3, 4};
  v.firstSend = true;
  v.lastSent = Send::Switch;
  for (int r = 0; r < kServers; ++r) v.seeds[r] = Num(kFresh, r);
  return v;
}

// The offer's list of a denomination code.
size_t IndexOf(uint8_t code) {
  const auto& all = config::AllDenominations;
  return static_cast<size_t>(std::find(all.begin(), all.end(), code) - all.begin());
}

TEST(PlanOfAConversion, TheSwitchsAnswersDecideTheNextStage) {
  // An offer: the next stage names the new coins and their seeds.
  FlightView v = Conversion();
  Offer offer{};
  offer[IndexOf(0)] = {1, 2, 3, 4, 5, 6};  // coins of 1
  offer[IndexOf(1)] = {7, 8};              // coins of 10
  v.offer = offer;
  Plan p = Decide(v);
  EXPECT_TRUE(p.nextStage);
  ASSERT_TRUE(p.record);
  EXPECT_EQ(p.record->seeds.size(), static_cast<size_t>(kServers));
  ASSERT_EQ(p.newCopies.size(), 7u) << "25: five of 1 and two of 10";
  for (const auto& copy : p.newCopies) EXPECT_TRUE(copy.Pans.Stored()) << "the numbers each server makes";
  EXPECT_EQ(p.record->coins.size(), 8u);

  // Refused by a quorum at the first try: the legacy coins stay legacy.
  v.offer.reset();
  brisel::StatusList refused{};
  refused.fill(config::KOLVA_STATUS_FAIL);
  v.switchVerdicts = refused;
  p = Decide(v);
  EXPECT_EQ(p.ends[0], End::Stayed);
  EXPECT_TRUE(p.Settled());

  // Nothing known (a kill before the answers): sent again, once.
  v.switchVerdicts.reset();
  v.firstSend = false;
  v.lastSent = Send::None;
  p = Decide(v);
  EXPECT_EQ(p.followUp.what, Send::Switch);
  v.lastSent = Send::Switch;
  p = Decide(v);
  EXPECT_EQ(p.followUp.what, Send::None);
  EXPECT_FALSE(p.Settled());

  // An offer too small for the total: the legacy coins are spent, nothing
  // to pick up.
  v = Conversion();
  offer = {};
  offer[IndexOf(0)] = {1, 2};
  v.offer = offer;
  p = Decide(v);
  EXPECT_EQ(p.ends[0], End::Left);
  EXPECT_TRUE(p.Settled());
  EXPECT_FALSE(p.nextStage);
}

TEST(PlanOfAConversion, WithoutItsStackOfLegacyCoinsTheSwitchNeverLeft) {
  // The stack goes on disk before the switch leaves and only with the
  // record: a record without it is one whose switch never left (or whose
  // flight had ended). A stack that is there but does not read cannot be
  // sent again, nor taken as never sent.
  struct StackCase {
    const char* name;
    FileView::State stack;
    End end;
    bool settled;
  };
  const StackCase cases[] = {
      {"missing", FileView::State::None, End::Stayed, true},
      {"unreadable", FileView::State::Unreadable, End::Waits, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlightView v = Conversion();
    v.coins[0].copy = {};
    v.coins[0].copy.state = c.stack;
    v.lastSent = Send::None;
    v.firstSend = false;
    v.asked = false;
    const Plan p = Decide(v);
    EXPECT_EQ(p.ends[0], c.end);
    EXPECT_EQ(p.Settled(), c.settled);
    EXPECT_EQ(p.followUp.what, Send::None) << "no switch without the legacy coins";
    EXPECT_TRUE(p.steps.empty());
    if (!c.settled) EXPECT_NE(p.waits.find("do not read"), std::string::npos) << p.waits;
  }
}

TEST(PlanOfAConversion, ACopyTheRecordMakesAgainIsOnDiskBeforeThePickUp) {
  // A kill between the record of the pick-up and the copies: the view makes
  // them from the record's seeds (no file names them yet).
  for (const bool onDisk : {false, true}) {
    SCOPED_TRACE(onDisk ? "the copy read from Limbo" : "the copy made again");
    FlightView v = Conversion();
    v.flight.seeds.assign(v.seeds.begin(), v.seeds.end());
    CoinView made;
    made.coin = {0, 1, Role::New};
    made.copy = Read(PickupCopy(0, 1, v.seeds));
    if (onDisk) {
      made.copy.coin.Folder = wallets::kLimbo;
      made.copy.coin.OrigFilename = made.copy.coin.GetIntName();
    }
    made.seen.fill(Seen::Silent);
    v.flight.coins.push_back(made.coin);
    v.coins.push_back(made);
    v.asked = false;
    v.lastSent = Send::None;
    v.firstSend = false;
    const Plan p = Decide(v);
    ASSERT_EQ(p.followUp.what, Send::Pickup);
    const Step* rewrite = StepOf(p, Do::Rewrite, 1);
    EXPECT_EQ(rewrite != nullptr, !onDisk);
    if (rewrite) EXPECT_EQ(rewrite->coin.Pans, made.copy.coin.Pans) << "the numbers the pick-up hands out";
    EXPECT_EQ(p.ends[1], End::Waits);
  }
}

TEST(PlanOfAConversion, ANewCoinThirteenServersMadeIsFixedAtTheOthers) {
  FlightView v = Conversion();
  v.flight.seeds.assign(v.seeds.begin(), v.seeds.end());
  CoinView made;
  made.coin = {0, 1, Role::New};
  made.copy = Read(PickupCopy(0, 1, v.seeds));
  made.copy.coin.Folder = wallets::kLimbo;
  made.seen = Said({{13, Seen::New}, {12, Seen::Neither}});
  v.flight.coins.push_back(made.coin);
  v.coins.push_back(made);
  v.lastSent = Send::Pickup;
  v.firstSend = false;
  const Brisel picked = made.copy.coin;
  const Plan p = Decide(v);
  EXPECT_EQ(p.ends[1], End::Waits);
  EXPECT_FALSE(StepOf(p, Do::File, 1));
  EXPECT_FALSE(p.Settled());
  // The pick-up went again already: the 12 fix it on the tickets of the 13,
  // the copy on disk first, keeping the pick-up's numbers as its own.
  const auto* rewrite = StepOf(p, Do::Rewrite, 1);
  ASSERT_TRUE(rewrite);
  EXPECT_EQ(rewrite->coin.Ans, picked.Pans);
  for (int r = 0; r < kServers; ++r) {
    const auto fixed = brisel::FixedNumber(r, 0, 1, v.flight.seeds[static_cast<size_t>(r)]);
    EXPECT_EQ(rewrite->coin.Pans[r], r < 13 ? picked.Pans[r] : fixed) << r;
  }
  ASSERT_EQ(p.followUp.what, Send::Fix);
  ASSERT_EQ(p.followUp.to.size(), 1u);
  for (int r = 0; r < kServers; ++r) EXPECT_EQ(p.followUp.to[0][r], r >= 13) << r;

  // A find after a kill there: the 13 hold the copy's own numbers, the
  // others neither. The fix goes again to the 12, the copy as it is.
  v.coins[1].copy.coin = rewrite->coin;
  v.coins[1].seen = Said({{13, Seen::Old}, {12, Seen::Neither}});
  v.lastSent = Send::None;
  const Plan again = Decide(v);
  EXPECT_FALSE(StepOf(again, Do::Rewrite, 1));
  ASSERT_EQ(again.followUp.what, Send::Fix);
  for (int r = 0; r < kServers; ++r) EXPECT_EQ(again.followUp.to[0][r], r >= 13) << r;
  // Right after a fix, another would get the same answers.
  v.lastSent = Send::Fix;
  EXPECT_EQ(Decide(v).followUp.what, Send::None);
  EXPECT_EQ(Decide(v).ends[1], End::Waits);

  // One more of them fixed: 14 hold it under numbers the wallet knows, and
  // it is filed under them.
  v.coins[1].seen = Said({{13, Seen::Old}, {1, Seen::New}, {11, Seen::Neither}});
  const Plan in = Decide(v);
  EXPECT_EQ(in.ends[1], End::Entered);
  const auto* filed = StepOf(in, Do::File, 1);
  ASSERT_TRUE(filed);
  for (int r = 0; r < 14; ++r) EXPECT_EQ(filed->coin.Ans[r], r < 13 ? picked.Pans[r] : rewrite->coin.Pans[r]) << r;
  EXPECT_EQ(in.ends[0], End::Left);
  EXPECT_TRUE(in.Settled());

  // Before any rewrite, 14 picking it up is the quorum.
  v.coins[1].copy.coin = picked;
  v.coins[1].seen = Said({{14, Seen::New}, {11, Seen::Neither}});
  EXPECT_EQ(Decide(v).ends[1], End::Entered);
}

// --- files of a coin that are not the flight's ---

TEST(PlanOfAnyFlight, OtherFilesOfACoinGoOnlyWhenFourteenHoldTheFiledOne) {
  FlightView v = Remove(Said({{25, Seen::New}}));
  v.coins[0].unrelated.push_back(Read(CoinIn(wallets::kBank, 30, kOther, kOther)));
  Plan p = Decide(v);
  ASSERT_TRUE(StepOf(p, Do::SetAside, 0)) << "a dead file of the coin would count beside it";
  EXPECT_EQ(StepOf(p, Do::SetAside, 0)->coin.Ans, List(kOther));

  // Not filed: the other file is another coin to the flight.
  v.coins[0].seen = Said({{13, Seen::New}});
  p = Decide(v);
  EXPECT_FALSE(StepOf(p, Do::SetAside, 0));

  // A second file under the flight's numbers (a kill between a filing and
  // the removal of what it replaced) goes once the coin stands.
  v = Remove(Said({{25, Seen::New}}));
  v.coins[0].own = Read(CoinIn(wallets::kBank, 30, kProposal, kProposal));
  v.coins[0].others.push_back(Read(CoinIn(wallets::kFracked, 30, kKey, kKey)));
  p = Decide(v);
  EXPECT_EQ(p.ends[0], End::Entered);
  EXPECT_TRUE(StepOf(p, Do::DropOther, 0));
}

}  // namespace
}  // namespace bd::flight
