#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "internal/flight/engine.h"
#include "internal/flight/take_off.h"
#include "internal/flight/view.h"
#include "tests/support/fault_env.h"
#include "tests/wallets/wallet_fixture.h"

// Applying a plan against the files: what leaves the balance goes first,
// what enters it next, the copies and the record last, and a kill between
// any two of its writes leaves a state the next apply finishes, never one
// that counts a coin twice.
namespace bd::flight {
namespace {

namespace fs = std::filesystem;
using wallets::testing::WalletTest;

bool Mutates(files::Op op) {
  return op != files::Op::List && op != files::Op::Exists && op != files::Op::Read && op != files::Op::ReadRegular;
}

class ApplyTest : public WalletTest {
 protected:
  // A break of the coin 1:100 in "Bank" into ten coins of 0.1, taken off
  // as the wallet takes it off before its request leaves.
  Flight TakeOffABreak() {
    given_ = Stored(Coin(1, 100), wallets::kBank);
    Boarding b;
    b.record.op = FlightOp::Break;
    for (uint32_t k = 0; k < 10; ++k) {
      // A new coin has no numbers yet, only its proposals.
      Brisel made = Coin(0, 200 + k, std::string(25, 'u'));
      made.Ans = brisel::NumberList{};
      made.Statuses = {};
      b.Add(made, Role::New);
    }
    Brisel copy = given_;
    copy.Pans = copy.Ans;
    b.Add(copy, Role::GivenUp, &given_);
    auto flight = TakeOff({}, w_, std::move(b));
    EXPECT_TRUE(flight) << flight.error().Text();
    return flight.value_or(Flight{});
  }

  // What servers that applied the break say of the view's files: a copy's
  // proposals held (the coin given up held no more), a new coin's own file
  // held under its numbers.
  static void AppliedByAll(FlightView& v) {
    for (auto& c : v.coins) {
      const bool given = c.coin.role == Role::GivenUp;
      c.seen.fill(given ? Seen::Neither : c.copy.Read() ? Seen::New : Seen::Old);
    }
    v.asked = true;
  }

  // The wallet put back as `saved` holds it, then the plan of `landing`
  // applied by a process that dies at its k-th write: whether it died.
  bool ApplyKilledAt(int k, const fs::path& saved, const FlightView& landing) {
    fs::remove_all(w_.Root());
    fs::copy(saved, w_.Root(), fs::copy_options::recursive);
    int mutations = 0;
    files::FaultEnv dead;
    dead.SetRule([&](files::Op op, int, const fs::path&) { return Mutates(op) && ++mutations >= k; });
    files::ScopedEnv scoped(dead);
    (void)Apply({}, w_, landing, Decide(landing));
    return mutations >= k;
  }

  std::vector<std::string> CoinFiles(const char* folder) const {
    std::vector<std::string> out;
    for (auto& name : Files(folder)) {
      if (!wallets::IsFlightRecordName(name)) out.push_back(std::move(name));
    }
    return out;
  }
  size_t Records() const { return Files(wallets::kLimbo).size() - CoinFiles(wallets::kLimbo).size(); }
  // The coin given up and any coin it was broken into never count together.
  void ExpectCountedOnce(const std::string& when) {
    size_t given = 0, made = 0;
    for (const char* folder : {wallets::kBank, wallets::kFracked}) {
      for (const auto& name : CoinFiles(folder)) (name.find(".100.") != std::string::npos ? given : made) += 1;
    }
    EXPECT_FALSE(given > 0 && made > 0) << when << ": the coin given up counts beside " << made << " new ones";
    EXPECT_LE(given, 1u) << when;
  }

  // The wallet as `saved` holds it, then the landing of `flight` on
  // `answers` killed at its k-th write; whether the kill came before the
  // landing's end.
  bool LandKilledAt(int k, const fs::path& saved, const Flight& flight, std::span<const brisel::StatusList> answers) {
    return ApplyKilledAt(k, saved, LandingView(flight, answers, Send::None));
  }

  Brisel given_;
};

TEST_F(ApplyTest, TheCoinGivenUpLeavesBeforeAnyNewCoinEntersAndTheCopiesGoLast) {
  const Flight flight = TakeOffABreak();
  std::vector<brisel::StatusList> pass(11);
  for (auto& s : pass) s.fill(config::KOLVA_STATUS_PASS);
  FlightView view = LandingView(flight, pass, Send::None);
  const Plan plan = Decide(view);
  ASSERT_TRUE(plan.Settled());

  std::vector<std::pair<files::Op, std::string>> ops;
  files::FaultEnv env;
  env.SetRule([&](files::Op op, int, const fs::path& path) {
    if (Mutates(op) && op != files::Op::Sync) ops.emplace_back(op, path.parent_path().filename().string() + "/" +
                                                                        path.filename().string());
    return false;
  });
  {
    files::ScopedEnv scoped(env);
    const Applied applied = Apply({}, w_, view, plan);
    EXPECT_TRUE(applied.whole);
  }
  auto first = [&](auto pred) {
    for (size_t k = 0; k < ops.size(); ++k) {
      if (pred(ops[k])) return k;
    }
    return ops.size();
  };
  auto last = [&](auto pred) {
    size_t at = ops.size();
    for (size_t k = 0; k < ops.size(); ++k) {
      if (pred(ops[k])) at = k;
    }
    return at;
  };
  const size_t given = first([](const auto& o) { return o.first == files::Op::Remove && o.second.starts_with("Bank/"); });
  const size_t firstNew = first([](const auto& o) { return o.first == files::Op::Create && o.second.starts_with("Bank/"); });
  const size_t lastNew = last([](const auto& o) { return o.first == files::Op::Create && o.second.starts_with("Bank/"); });
  const size_t firstCopy = first([](const auto& o) { return o.first == files::Op::Remove && o.second.starts_with("Limbo/"); });
  const size_t record = first([](const auto& o) { return o.first == files::Op::Remove && o.second.starts_with("Limbo/flight-"); });
  ASSERT_LT(given, ops.size());
  ASSERT_LT(lastNew, ops.size());
  EXPECT_LT(given, firstNew) << "the coin given up left the balance first";
  EXPECT_LT(lastNew, firstCopy) << "copies go after every coin that replaces them stands";
  EXPECT_EQ(record, last([](const auto& o) { return Mutates(o.first); })) << "the record goes last";

  EXPECT_EQ(CoinFiles(wallets::kBank).size(), 10u);
  EXPECT_EQ(CoinFiles(wallets::kSent).size(), 1u);
  EXPECT_TRUE(Files(wallets::kLimbo).empty());
}

TEST_F(ApplyTest, AKillBetweenAnyTwoWritesLeavesWhatTheNextApplyFinishes) {
  const Flight flight = TakeOffABreak();
  const fs::path wallet = w_.Root();
  const fs::path saved = root_ / "W.saved";
  fs::copy(wallet, saved, fs::copy_options::recursive);
  std::vector<brisel::StatusList> pass(11);
  for (auto& s : pass) s.fill(config::KOLVA_STATUS_PASS);

  for (int k = 1;; ++k) {
    SCOPED_TRACE(k);
    const bool killed = LandKilledAt(k, saved, flight, pass);
    ExpectCountedOnce("after the kill");

    // The next look reads what is on disk and finishes it.
    auto loaded = wallets::Load({}, "W", true);
    ASSERT_TRUE(loaded);
    auto again = ReadFlight({}, *loaded, flight.record);
    if (again) {
      AppliedByAll(*again);
      const Plan plan = Decide(*again);
      EXPECT_TRUE(plan.Settled()) << plan.waits;
      EXPECT_TRUE(Apply({}, *loaded, *again, plan).whole);
    } else {
      EXPECT_FALSE(killed && Records() > 0) << "a record that does not read";
    }
    ExpectCountedOnce("after the recovery");
    EXPECT_EQ(CoinFiles(wallets::kBank).size(), 10u);
    EXPECT_TRUE(CoinFiles(wallets::kLimbo).empty());
    EXPECT_EQ(Records(), 0u);
    if (!killed) break;
  }
  fs::remove_all(saved);
}

// A break that servers 0-12 applied and 13-24 refused is finished at the
// 12 by a fix. Killed at any write of its landing, the next look finds the
// coin given up counted at most once and no fix proposed whose seed is not
// in the record; once the record holds seeds, every new copy proposes at
// the 12 the number of its seed and keeps as its own what the 13 hold, and
// a look after that proposes the same fix again.
TEST_F(ApplyTest, ASplitBreakKilledAtAnyWriteProposesOnlyTheFixOfTheRecordsSeeds) {
  constexpr int kApplied = 13;
  const Flight flight = TakeOffABreak();
  const fs::path wallet = w_.Root();
  const fs::path saved = root_ / "W.saved";
  fs::copy(wallet, saved, fs::copy_options::recursive);
  brisel::StatusList split{};
  for (int r = 0; r < brisel::kServers; ++r) split[r] = r < kApplied ? config::KOLVA_STATUS_PASS : config::KOLVA_STATUS_FAIL;
  const std::vector<brisel::StatusList> answers(11, split);
  std::map<uint32_t, brisel::NumberList> proposed;  // the new coins' proposals at take-off
  for (const auto& c : LandingView(flight, answers, Send::None).coins) {
    if (c.coin.role == Role::New) proposed[c.coin.Sn] = c.copy.coin.Pans;
  }
  // What the servers hold of the copies on disk: the 13 the proposals of
  // take-off, the 12 the coin given up.
  const auto told = [&](FlightView& v) {
    for (auto& c : v.coins) {
      for (int r = 0; r < brisel::kServers; ++r) {
        const bool applied = r < kApplied;
        if (c.coin.role == Role::GivenUp) {
          c.seen[r] = applied ? Seen::Neither : Seen::Old;
          continue;
        }
        const bool rewritten = c.copy.coin.Ans[r] != brisel::kZeroNumber;
        c.seen[r] = !applied ? (rewritten ? Seen::Neither : Seen::Old) : rewritten ? Seen::Old : Seen::New;
      }
    }
    v.asked = true;
  };
  // The copies as a fix with the record's seeds proposes them.
  const auto proposesTheRecordsFix = [&](const FlightView& v) {
    ASSERT_EQ(v.flight.seeds.size(), static_cast<size_t>(brisel::kServers));
    for (const auto& c : v.coins) {
      if (c.coin.role != Role::New) continue;
      ASSERT_TRUE(c.copy.Read()) << c.coin.Sn;
      const brisel::NumberList& was = proposed.at(c.coin.Sn);
      for (int r = 0; r < brisel::kServers; ++r) {
        EXPECT_EQ(c.copy.coin.Ans[r], was[r]) << c.coin.Sn << " " << r;
        EXPECT_EQ(c.copy.coin.Pans[r], r < kApplied ? was[r]
                                                    : brisel::FixedNumber(r, c.coin.Denomination, c.coin.Sn,
                                                                          v.flight.seeds[static_cast<size_t>(r)]))
            << c.coin.Sn << " " << r;
      }
    }
  };

  for (int k = 1;; ++k) {
    SCOPED_TRACE(k);
    const bool killed = LandKilledAt(k, saved, flight, answers);
    ExpectCountedOnce("after the kill");
    EXPECT_TRUE(CoinFiles(wallets::kBank).size() <= 1u) << "no new coin is filed before 14 hold it";

    auto loaded = wallets::Load({}, "W", true);
    ASSERT_TRUE(loaded);
    auto look = ReadFlight({}, *loaded, flight.record);
    ASSERT_TRUE(look);
    if (!look->flight.seeds.empty()) proposesTheRecordsFix(*look);
    told(*look);
    const Plan plan = Decide(*look);
    EXPECT_EQ(plan.followUp.what, Send::Fix) << plan.waits;
    EXPECT_TRUE(Apply({}, *loaded, *look, plan).whole);
    ExpectCountedOnce("after the next look");
    EXPECT_TRUE(CoinFiles(wallets::kBank).empty()) << "the coin given up left the balance";

    // What the fix reads, and a fix sent again, are the same.
    auto fixing = ReadFlight({}, *loaded, flight.record);
    ASSERT_TRUE(fixing);
    proposesTheRecordsFix(*fixing);
    told(*fixing);
    const Plan again = Decide(*fixing);
    EXPECT_EQ(again.followUp.what, Send::Fix);
    EXPECT_FALSE(again.record.has_value());
    for (const auto& step : again.steps) EXPECT_NE(step.what, Step::Do::Rewrite) << step.index;
    if (!killed) break;
  }
  fs::remove_all(saved);
}

// A fracked coin whose fix every server took: it moves from "Fracked" to
// "Bank" under its new numbers, and a kill between any two writes leaves
// exactly one file of it in the balance.
TEST_F(ApplyTest, AFixedCoinChangesItsNameWithOneFileOfItCountedAtEveryInstant) {
  Brisel fracked = Coin(1, 300, std::string(24, 'p') + "f");
  fracked = Stored(fracked, wallets::kFracked);
  Brisel copy = fracked;
  copy.Pans = copy.Ans;
  copy.SetPan(24, FromHex("0000012c000000180000000100000fed"));
  Boarding b;
  b.record.op = FlightOp::Fix;
  b.Add(copy, Role::Renumbered, &fracked);
  auto flight = TakeOff({}, w_, std::move(b));
  ASSERT_TRUE(flight) << flight.error().Text();
  const fs::path wallet = w_.Root();
  const fs::path saved = root_ / "W.saved";
  fs::copy(wallet, saved, fs::copy_options::recursive);
  brisel::StatusList pass{};
  pass.fill(config::KOLVA_STATUS_PASS);
  const std::vector<brisel::StatusList> statuses{pass};
  auto heldByAll = [&](FlightView& v) {
    for (auto& c : v.coins) {
      for (int r = 0; r < brisel::kServers; ++r) c.seen[r] = r == 24 ? Seen::New : Seen::Old;
    }
    v.asked = true;
  };
  auto counted = [&] { return CoinFiles(wallets::kBank).size() + CoinFiles(wallets::kFracked).size(); };

  for (int k = 1;; ++k) {
    SCOPED_TRACE(k);
    FlightView landing = LandingView(*flight, statuses, Send::None);
    heldByAll(landing);
    const bool killed = ApplyKilledAt(k, saved, landing);
    EXPECT_EQ(counted(), 1u) << "after the kill";

    auto loaded = wallets::Load({}, "W", true);
    ASSERT_TRUE(loaded);
    if (auto again = ReadFlight({}, *loaded, flight->record)) {
      heldByAll(*again);
      const Plan plan = Decide(*again);
      EXPECT_TRUE(plan.Settled()) << plan.waits;
      EXPECT_TRUE(Apply({}, *loaded, *again, plan).whole);
    }
    ASSERT_EQ(CoinFiles(wallets::kBank).size(), 1u);
    EXPECT_TRUE(CoinFiles(wallets::kFracked).empty());
    EXPECT_TRUE(Files(wallets::kLimbo).empty());
    const std::string bytes = Read(wallet / wallets::kBank / CoinFiles(wallets::kBank).front());
    auto filed = brisel::NewFromBinary({}, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(filed && filed->size() == 1u);
    EXPECT_EQ(filed->front().Ans[24], copy.Pans[24]) << "filed under the number server 24 took";
    EXPECT_EQ(filed->front().Ans[0], fracked.Ans[0]);
    if (!killed) break;
  }
  fs::remove_all(saved);
}

// A new coin of a conversion that an earlier settling filed, fixed at some
// servers, and whose copy went before a kill took the record: its file in
// the balance is the flight's, by the numbers the record's seeds make. A
// file of the coin under other numbers is not.
TEST_F(ApplyTest, ANewCoinOfAConversionFiledBeforeAKillIsKnownByItsSeeds) {
  std::array<brisel::Number, brisel::kServers> seeds{};
  for (int r = 0; r < brisel::kServers; ++r) {
    seeds[r][0] = 0x5e;
    seeds[r][1] = static_cast<uint8_t>(r);
    seeds[r][15] = 1;
  }
  wallets::FlightRecord record;
  record.op = FlightOp::Convert;
  record.session = {1, 2, 3, 4};
  record.seeds.assign(seeds.begin(), seeds.end());
  record.coins = {{25, 60, Role::Legacy}, {0, 1, Role::New}};
  for (const bool seeded : {true, false}) {
    SCOPED_TRACE(seeded ? "filed by the flight" : "under numbers of another road");
    auto name = wallets::WriteFlightRecord({}, w_, record);
    ASSERT_TRUE(name) << name.error().Text();
    Brisel filed = Coin(0, 1);
    for (int r = 0; r < brisel::kServers; ++r) {
      // The pick-up's number at 13 servers, the fix's at the others.
      const auto seed = std::span<const uint8_t, 16>(seeds[r]);
      if (seeded) filed.SetAn(r, r < 13 ? brisel::PickupNumber(0, 1, seed) : brisel::FixedNumber(r, 0, 1, seed));
    }
    filed.Pans = filed.Ans;
    filed = Stored(filed, wallets::kBank);

    auto loaded = wallets::Load({}, "W", true);
    ASSERT_TRUE(loaded);
    auto view = ReadFlight({}, *loaded, *name);
    ASSERT_TRUE(view);
    ASSERT_EQ(view->coins.size(), 2u);
    EXPECT_EQ(view->coins[1].own.InBalance(), seeded);
    const Plan plan = Decide(*view);
    if (seeded) {
      EXPECT_EQ(plan.ends[1], End::Entered);
      EXPECT_TRUE(plan.Settled()) << plan.waits;
      EXPECT_TRUE(std::none_of(plan.steps.begin(), plan.steps.end(),
                               [](const Step& st) { return st.what == Step::Do::SetAside; }))
          << "the coin's own file is no stale one";
      EXPECT_TRUE(Apply({}, *loaded, *view, plan).whole);
      EXPECT_EQ(CoinFiles(wallets::kBank).size(), 1u);
      EXPECT_EQ(Records(), 0u);
    } else {
      // Another coin to the flight: its pick-up goes (again), the file
      // stays as it was.
      EXPECT_EQ(plan.ends[1], End::Waits);
      EXPECT_EQ(plan.followUp.what, Send::Pickup);
      EXPECT_FALSE(plan.Settled());
      ASSERT_EQ(view->coins[1].unrelated.size(), 1u);
      EXPECT_EQ(view->coins[1].unrelated[0].coin.Ans, filed.Ans);
    }
    for (const auto& f : Files(wallets::kLimbo)) fs::remove(w_.Root() / wallets::kLimbo / f);
    for (const auto& f : Files(wallets::kBank)) fs::remove(w_.Root() / wallets::kBank / f);
  }
}

TEST_F(ApplyTest, AFilingThatFailsStopsItsUnitAndKeepsEveryCopy) {
  const Flight flight = TakeOffABreak();
  std::vector<brisel::StatusList> pass(11);
  for (auto& s : pass) s.fill(config::KOLVA_STATUS_PASS);
  const FlightView view = LandingView(flight, pass, Send::None);
  files::FaultEnv env;
  int made = 0;
  env.SetRule([&](files::Op op, int, const fs::path& path) {
    return op == files::Op::Create && path.string().find("/Bank/") != std::string::npos && ++made == 4;
  });
  Applied applied;
  {
    files::ScopedEnv scoped(env);
    applied = Apply({}, w_, view, Decide(view));
  }
  EXPECT_FALSE(applied.whole);
  EXPECT_TRUE(applied.stepFailed);
  EXPECT_EQ(CoinFiles(wallets::kLimbo).size(), 11u) << "no copy goes while a coin of its unit is not filed";
  EXPECT_EQ(Records(), 1u);
  EXPECT_EQ(CoinFiles(wallets::kBank).size(), 3u);
  for (const End e : applied.ends) EXPECT_EQ(e, End::Waits);
  ExpectCountedOnce("after the failure");
}

TEST_F(ApplyTest, AMoveChecksTheFilesNumbersAndNeverTouchesAnotherFileOfTheCoin) {
  const Flight flight = TakeOffABreak();
  // The coin given up came back by another road under other numbers
  // before the landing: its file is not the flight's.
  ASSERT_TRUE(fs::remove(w_.Root() / wallets::kBank / given_.OrigFilename));
  Brisel back = Coin(1, 100);
  for (int r = 0; r < brisel::kServers; ++r) back.SetAn(r, back.Pans[r]);
  Stored(back, wallets::kBank);
  const std::string bytes = [&] {
    std::ifstream in(w_.Root() / wallets::kBank / back.GetIntName(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  std::vector<brisel::StatusList> pass(11);
  for (auto& s : pass) s.fill(config::KOLVA_STATUS_PASS);
  const FlightView view = LandingView(flight, pass, Send::None);
  const Applied applied = Apply({}, w_, view, Decide(view));
  EXPECT_TRUE(applied.whole);
  std::ifstream in(w_.Root() / wallets::kBank / back.GetIntName(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes) << "the other file of the coin stays as it was";
  EXPECT_TRUE(CoinFiles(wallets::kSent).empty()) << "nothing was moved from an index entry";
}

// A settling reads the flight again between its rounds, with the wallet
// it began with: a coin filed back in one round has no copy left, and the
// file that stands for it is one the wallet's index never held. The view
// finds it on disk, so the next plan reads the coin as back in the balance,
// never as gone to the chat server it was paid to.
TEST_F(ApplyTest, AViewReadAgainSeesWhatTheRoundBeforeFiled) {
  Boarding b;
  b.record.op = FlightOp::ChatPay;
  b.record.owner = {wallets::FlightOwner::Kind::ChatPayment, 6};
  for (uint32_t sn : {300u, 301u}) {
    const Brisel own = Stored(Coin(0, sn), wallets::kBank);
    Brisel copy = own;
    copy.Pans = copy.Ans;
    b.Add(copy, Role::PaidToChat, &own);
  }
  auto loaded = wallets::Load({}, "W", true);
  ASSERT_TRUE(loaded);
  wallets::Wallet& wallet = *loaded;
  auto flight = TakeOff({}, wallet, std::move(b));
  ASSERT_TRUE(flight) << flight.error().Text();
  ASSERT_EQ(CoinFiles(wallets::kSent).size(), 2u);

  // Refused, or no answer: both copies propose fresh numbers.
  FlightView view = LandingView(*flight, {}, Send::None);
  view.asked = false;
  ASSERT_TRUE(Apply({}, wallet, view, Decide(view)).whole);
  // The first coin's take-back passed at every server; the second is split
  // and its pown goes again: the record keeps both.
  auto next = ReadFlight({}, wallet, flight->record);
  ASSERT_TRUE(next);
  next->asked = true;
  next->coins[0].seen.fill(Seen::New);
  for (int r = 0; r < kServers; ++r) next->coins[1].seen[r] = r < 13 ? Seen::New : Seen::Old;
  const Plan plan = Decide(*next);
  ASSERT_EQ(plan.ends[0], End::Entered);
  ASSERT_EQ(plan.followUp.what, Send::Pown);
  ASSERT_TRUE(Apply({}, wallet, *next, plan).whole);
  ASSERT_EQ(CoinFiles(wallets::kBank).size(), 1u);

  auto again = ReadFlight({}, wallet, flight->record);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->coins.size(), 2u);
  EXPECT_FALSE(again->coins[0].copy.Read());
  EXPECT_TRUE(again->coins[0].own.InBalance()) << "the file the round before filed";
  EXPECT_EQ(Decide(*again).ends[0], End::Entered);
}

}  // namespace
}  // namespace bd::flight
