// Exchanges that the servers split: some apply the request without
// answering, the others refuse it, and the wallet dies before it hears
// anything (every file write fails from the first server's work on). The
// next repair settles the flight whole from its record: the whole value
// back where one side has 14 servers, every file kept where neither has.
// And a recovery killed between any two of its steps ends, at the next
// one, as an uninterrupted one does.
#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "internal/config/config.h"
#include "internal/fix/fix.h"
#include "internal/health/health.h"
#include "internal/locker/locker.h"
#include "internal/wallets/flight_record.h"
#include "internal/wallets/in_flight.h"
#include "internal/wallets/lock.h"
#include "internal/worker/worker.h"
#include "tests/kolva/commands/command_net.h"
#include "tests/support/fault_env.h"

namespace bd::fix::split {
namespace {

using bd::fix::FixLost;
using bd::fix::Fixer;
namespace fs = std::filesystem;
using kolva::testing::kCtx;

constexpr uint8_t kGroupChange = 9;
constexpr uint8_t kBreakCommand = 92;
constexpr uint8_t kGroupLocker = 8;
constexpr uint8_t kStoreCommand = 82;
constexpr uint8_t kGroupHealing = 2;
constexpr uint8_t kFindCommand = 60;
constexpr uint64_t kOneCoin = 100000000;
constexpr const char* kCode = "SPL-2345";

bool Mutates(files::Op op) {
  return op != files::Op::List && op != files::Op::Exists && op != files::Op::Read && op != files::Op::ReadRegular;
}

class SplitFlight : public kolva::testing::CommandNet {
 protected:
  void SetUp() override {
    CommandNet::SetUp();
    config::DEFAULT_TIMEOUT_MULT = 50;  // 5 s: short for the answers that never come, not for the others
    ASSERT_TRUE(wallets::CreateWallet(kCtx, "W", "", ""));
  }
  void TearDown() override {
    config::DEFAULT_TIMEOUT_MULT = 100;
    CommandNet::TearDown();
  }

  // One authentic coin of denomination 0 in "Bank", booked.
  brisel::Brisel Fund(uint32_t sn) {
    brisel::Brisel coin = Coin(0, sn);
    EXPECT_TRUE(coin.SetPownString(std::string(25, 'p')));
    Seed(coin);
    auto w = wallets::Load(kCtx, "W", false);
    EXPECT_TRUE(w);
    EXPECT_TRUE(w->SaveCoin(kCtx, coin, wallets::kBank));
    EXPECT_TRUE(w->AppendNewTransaction(kCtx, coin.GetValue(), "Deposit", "given", "test", {&coin, 1}, false));
    return coin;
  }

  // Servers [0, applying) apply the command without answering, the others
  // refuse it; the wallet's disk dies as soon as a server works on it.
  void Split(uint8_t group, uint8_t command, int applying) {
    auto inner = net_->HandlerOf(group, command);
    ASSERT_TRUE(inner);
    net_->Register(group, command, [this, inner = *inner](testnet::ServerView v, const testnet::Request& r) {
      dead_ = true;
      return inner(v, r);
    });
    for (int i = 0; i < testnet::kServers; ++i) {
      testnet::Faults f;
      f.onlyCommand = std::pair{group, command};
      if (i < applying) {
        f.unanswered = true;
      } else {
        f.noWork = true;
        f.status = testnet::kStatusAllFail;
      }
      net_->SetFaults(i, f);
    }
    env_.SetRule([this](files::Op op, int, const fs::path&) { return dead_.load() && Mutates(op); });
  }
  void Revive() {
    env_.Clear();
    net_->ClearFaults();
  }

  // The coin files of each folder of "W", by name, and the flight records
  // (not what a write cut short left under a temporary name, which no
  // reader takes for a coin).
  static std::map<std::string, std::set<std::string>> State() {
    std::map<std::string, std::set<std::string>> out;
    for (const char* folder : wallets::kCoinFolders) {
      for (const auto& e : fs::directory_iterator(wallets::StoreRoot() / "W" / folder)) {
        if (files::IsTemporaryName(e.path().filename().string())) continue;
        out[folder].insert(e.path().filename().string());
      }
    }
    return out;
  }
  static size_t CoinFiles(const char* folder) {
    size_t n = 0;
    const auto state = State();
    const auto it = state.find(folder);
    if (it == state.end()) return 0;
    for (const auto& name : it->second) n += !wallets::IsFlightRecordName(name);
    return n;
  }
  static size_t Records() {
    const auto state = State();
    const auto it = state.find(wallets::kLimbo);
    return it == state.end() ? 0 : it->second.size() - CoinFiles(wallets::kLimbo);
  }
  static uint64_t Balance() {
    auto w = wallets::Load(kCtx, "W", true);
    EXPECT_TRUE(w);
    return w ? w->Balance : 0;
  }
  static bool Adjusted() {
    auto w = wallets::Load(kCtx, "W", true);
    for (const auto& t : *w->Transactions) {
      if (t.Type == "Adjustment" || t.Message == "Balance Adjustment") return true;
    }
    return false;
  }
  // A break of the 1-coin `sn` that `applying` servers apply and the
  // others refuse, killed before the answers.
  void BreakKilledBeforeTheAnswers(uint32_t sn, int applying) {
    dead_ = false;
    Fund(sn);
    Split(kGroupChange, kBreakCommand, applying);
    {
      const auto lock = wallets::LockWallet("W");
      auto w = wallets::Load(kCtx, "W", true);
      ASSERT_TRUE(w);
      ASSERT_TRUE(w->ReadAllCoinContents(kCtx));
      worker::Worker worker = worker::New(nullptr);
      EXPECT_FALSE(worker.GetCoinsToDealWith(kCtx, *w, kOneCoin / 2));
    }
    Revive();
  }
  void Recover() {
    const auto lock = wallets::LockWallet("W");
    auto got = FixLost(nullptr, nullptr).Run(kCtx, "W");
    ASSERT_TRUE(got) << got.error().Text();
  }

  files::FaultEnv env_;
  files::ScopedEnv scoped_{env_};
  std::atomic<bool> dead_{false};
};

TEST_F(SplitFlight, ABreakIsSettledWholeByTheSideWithFourteenServers) {
  const struct {
    int applying;
    size_t bank, limbo, sent, records;  // coin files after the recovery
  } cases[] = {
      {13, 1, 11, 0, 1},  // neither: every file stays, the flight waits
      {14, 10, 0, 1, 0},  // applied: the ten new coins, the old one sent
      {11, 1, 0, 0, 0},   // not applied: the old coin, the copies gone
  };
  uint32_t sn = 0xA00;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.applying);
    // A fresh wallet each time.
    ASSERT_TRUE(fs::remove_all(wallets::StoreRoot() / "W"));
    ASSERT_TRUE(wallets::CreateWallet(kCtx, "W", "", ""));
    BreakKilledBeforeTheAnswers(sn++, c.applying);
    // Killed before the answers: the coin, its copy, the ten new copies
    // and the record.
    EXPECT_EQ(CoinFiles(wallets::kBank), 1u);
    EXPECT_EQ(CoinFiles(wallets::kLimbo), 11u);
    EXPECT_EQ(Records(), 1u);

    Recover();
    EXPECT_EQ(CoinFiles(wallets::kBank) + CoinFiles(wallets::kFracked), c.bank);
    EXPECT_EQ(CoinFiles(wallets::kLimbo), c.limbo);
    EXPECT_EQ(CoinFiles(wallets::kSent), c.sent);
    EXPECT_EQ(CoinFiles(wallets::kCounterfeit), 0u);
    EXPECT_EQ(Records(), c.records);
    EXPECT_EQ(Balance(), kOneCoin) << "the whole value, counted once";
    EXPECT_FALSE(Adjusted());
    // A second recovery changes nothing.
    const auto settled = State();
    Recover();
    EXPECT_EQ(State(), settled);
  }
}

// The repair and the health check leave a coin alone while its flight is
// open: the 1-coin of a break split 13 to 12 is not judged counterfeit
// (13 servers no longer hold it) and keeps its file.
TEST_F(SplitFlight, TheRepairAndTheHealthCheckLeaveACoinInAnOpenFlightAlone) {
  BreakKilledBeforeTheAnswers(0xC00, 13);
  const auto before = State();
  {
    const auto lock = wallets::LockWallet("W");
    auto fixed = Fixer(nullptr).Fix(kCtx, "W");
    ASSERT_TRUE(fixed) << fixed.error().Text();
    EXPECT_EQ(fixed->TotalFracked, 0u);
    auto checked = health::Healther(nullptr, nullptr).HealthCheck(kCtx, "W");
    ASSERT_TRUE(checked) << checked.error().Text();
    EXPECT_EQ(checked->TotalCounterfeit, 0u);
  }
  EXPECT_EQ(State(), before);
  EXPECT_EQ(Balance(), kOneCoin);
}

// A chat payment's coins are the billing's to settle: the limbo recovery
// sends no find for them and leaves their copies and record as they are,
// even where every server still holds the coin, and whether the copy is
// the coin as sent or already proposes the fresh numbers of its take-back.
TEST_F(SplitFlight, TheCoinsOfAChatPaymentAreLeftToTheBilling) {
  std::atomic<int> finds{0};
  auto inner = net_->HandlerOf(kGroupHealing, kFindCommand);
  ASSERT_TRUE(inner);
  net_->Register(kGroupHealing, kFindCommand, [&finds, inner = *inner](testnet::ServerView v, const testnet::Request& r) {
    ++finds;
    return inner(v, r);
  });
  for (const bool takeBack : {false, true}) {
    SCOPED_TRACE(takeBack ? "the copy of the take-back" : "the coin as sent");
    const uint32_t sn = takeBack ? 0xD10 : 0xD00;
    brisel::Brisel paid = Coin(0, sn);
    Seed(paid);
    paid.Pans = paid.Ans;
    if (takeBack) {
      ASSERT_TRUE(paid.GenerateMyPans());
    }
    // Graded, as the payment picked it from the wallet.
    paid.Statuses.fill(config::KOLVA_STATUS_PASS);
    paid.Grade();
    paid.SetPownStringFromDetectStatus();
    {
      auto w = wallets::Load(kCtx, "W", false);
      ASSERT_TRUE(w);
      wallets::FlightRecord record{wallets::FlightOp::ChatPay, {{paid.Denomination, paid.Sn, wallets::Role::PaidToChat}}};
      record.owner = {wallets::FlightOwner::Kind::ChatPayment, 7};
      ASSERT_TRUE(wallets::WriteFlightRecord(kCtx, *w, record));
      ASSERT_TRUE(w->SaveCoinWithPans(kCtx, paid, wallets::kLimbo));
    }
    const auto before = State();
    Recover();
    EXPECT_EQ(State(), before);
    EXPECT_EQ(finds.load(), 0);
  }
  EXPECT_EQ(Records(), 2u);
}

// A store of one coin that every server applied, killed before the
// answers; then the recovery killed before its n-th file operation, for
// every n, and the next recovery: each ends where an uninterrupted
// recovery does, the coin stored, out of the balance, booked once.
TEST_F(SplitFlight, ARecoveryKilledAtAnyStepEndsAsAnUninterruptedOne) {
  Fund(0xB00);
  Split(kGroupLocker, kStoreCommand, testnet::kServers);
  {
    const auto lock = wallets::LockWallet("W");
    locker::Locker l;
    auto w = wallets::Load(kCtx, "W", true);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->ReadAllCoinContents(kCtx));
    l.Wallet = std::move(*w);
    std::vector<brisel::Brisel> all{l.Wallet->CoinsByDenomination[0].front()};
    auto keys = locker::GetLockerIDsFromTransmitCode(kCtx, kCode);
    ASSERT_TRUE(keys);
    (void)l.StorePicked(kCtx, all, *keys, "");
  }
  Revive();
  // Out of the balance before the store left: the locker's code is not
  // the wallet's own.
  ASSERT_EQ(CoinFiles(wallets::kBank), 0u);
  ASSERT_EQ(CoinFiles(wallets::kSent), 1u);
  ASSERT_EQ(CoinFiles(wallets::kLimbo), 1u);
  ASSERT_EQ(Records(), 1u);

  const fs::path wallet = wallets::StoreRoot() / "W";
  const fs::path saved = wallets::StoreRoot().parent_path() / "W.saved";
  fs::copy(wallet, saved, fs::copy_options::recursive);
  const auto restore = [&] {
    fs::remove_all(wallet);
    fs::copy(saved, wallet, fs::copy_options::recursive);
  };

  Recover();
  const auto settled = State();
  EXPECT_EQ(CoinFiles(wallets::kSent), 1u);
  EXPECT_EQ(CoinFiles(wallets::kBank) + CoinFiles(wallets::kLimbo), 0u);
  EXPECT_EQ(Records(), 0u);
  EXPECT_EQ(Balance(), 0u);
  EXPECT_FALSE(Adjusted());

  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    restore();
    std::atomic<int> ops{0};
    env_.SetRule([&](files::Op op, int, const fs::path&) { return Mutates(op) && ++ops >= n; });
    Recover();
    env_.Clear();
    const bool killed = ops.load() >= n;
    Recover();
    EXPECT_EQ(State(), settled);
    EXPECT_EQ(Balance(), 0u);
    // The log ends at the balance: the store booked once (a kill between
    // the coin's move and its booking is reconciled when the log is read).
    auto w = wallets::Load(kCtx, "W", true);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->Transactions);
    int64_t total = 0;
    for (const auto& t : *w->Transactions) {
      total += t.Negative ? -static_cast<int64_t>(t.Amount) : static_cast<int64_t>(t.Amount);
    }
    EXPECT_EQ(total, 0) << "the log counts the coin out once";
    if (!killed) break;
  }
  fs::remove_all(saved);
}

// A locker remove that 13 servers answered and 12 carried out late, as the
// version before left it: its landing wrote the numbers the 13 passed over
// the copy's locker keys. Every server holds the wallet's numbers now, and
// the recovery files the coin: a server holding the copy's proposal holds
// the wallet's side, whatever the copy's own number says.
TEST_F(SplitFlight, AnOlderRemovesCopyWithAdoptedNumbersIsSettledByItsProposals) {
  brisel::Brisel coin = Coin(0, 0x7E0);
  coin.SetAns(coin.Pans);  // what every server holds: the wallet's proposals
  Seed(coin);
  brisel::Brisel copy = Coin(0, 0x7E0);  // the locker keys as its numbers
  for (int i = 0; i < 13; ++i) copy.SetAn(i, copy.Pans[i]);
  copy.Statuses = {};
  copy.Grade();
  copy.SetPownStringFromDetectStatus();
  {
    auto w = wallets::Load(kCtx, "W", false);
    ASSERT_TRUE(w);
    ASSERT_TRUE(wallets::WriteFlightRecord(
        kCtx, *w, {wallets::FlightOp::LockerRemove, {{0, 0x7E0, wallets::Role::OutOfLocker}}, {}}));
    ASSERT_TRUE(w->SaveCoinWithPans(kCtx, copy, wallets::kLimbo));
  }
  ASSERT_NO_FATAL_FAILURE(Recover());
  EXPECT_EQ(CoinFiles(wallets::kLimbo), 0u);
  EXPECT_EQ(Records(), 0u);
  EXPECT_EQ(CoinFiles(wallets::kBank), 1u);
  EXPECT_EQ(Balance(), kOneCoin);
  EXPECT_FALSE(Adjusted());
}

}  // namespace
}  // namespace bd::fix::split
