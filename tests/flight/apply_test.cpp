#include <gtest/gtest.h>

#include <filesystem>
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
      Brisel made = Coin(0, 200 + k, std::string(25, 'u'));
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
    fs::remove_all(wallet);
    fs::copy(saved, wallet, fs::copy_options::recursive);
    const FlightView landing = LandingView(flight, pass, Send::None);
    int mutations = 0;
    files::FaultEnv dead;
    dead.SetRule([&](files::Op op, int, const fs::path&) { return Mutates(op) && ++mutations >= k; });
    {
      files::ScopedEnv scoped(dead);
      (void)Apply({}, w_, landing, Decide(landing));
    }
    const bool killed = mutations >= k;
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
