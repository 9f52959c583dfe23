// Exchanges whose answers never come: the servers apply a break, a join or
// a locker remove and the wallet hears nothing back. The coins of the
// exchange wait in "Limbo", and the next repair finishes the exchange: the
// whole value is in "Bank" under the numbers the servers hold, the coins
// given up are in "Sent", and the log books no adjustment (a locker's coins,
// new to the wallet, are booked as recovered).
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "internal/config/config.h"
#include "internal/fix/fix.h"
#include "internal/health/health.h"
#include "internal/join/joiner.h"
#include "internal/locker/locker.h"
#include "internal/wallets/flight_record.h"
#include "internal/wallets/lock.h"
#include "internal/worker/worker.h"
#include "tests/kolva/commands/command_net.h"
#include "tests/support/fault_env.h"

namespace bd::fix {
namespace {

namespace fs = std::filesystem;
using kolva::testing::kCtx;

constexpr uint8_t kGroupChange = 9;
constexpr uint8_t kBreakCommand = 92;
constexpr uint8_t kJoinCommand = 93;
constexpr uint8_t kGroupLocker = 8;
constexpr uint8_t kLockerRemoveCommand = 84;
constexpr uint8_t kGroupHealing = 2;
constexpr uint8_t kFixCommand = 80;
constexpr uint64_t kOneCoin = 100000000;
constexpr const char* kCode = "RCV-2345";
constexpr const char* kAwaits = "awaits limbo recovery";

struct Case {
  const char* name;
  uint8_t group;    // the request the servers apply without answering
  uint8_t command;
  // The coins the wallet holds, or (inLocker) that a locker holds for it.
  std::vector<std::pair<uint8_t, int>> coins;
  bool inLocker;
  // The exchange, run on the wallet "W" loaded with its coins' contents;
  // what it tells the user: its error's text, or its result.
  std::function<std::string(wallets::Wallet&)> run;
  const char* told;  // a part of that
  size_t limbo;  // copies in "Limbo" after the exchange
  size_t sent;   // coins given up, in "Sent" after the repair
  bool recovers;  // the repair books the whole value as recovered
  // The servers from this one on fail the wallet's coins (in "Fracked")
  // and are the ones the exchange changes; 25 for none.
  int failingFrom = testnet::kServers;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// What finishes the exchange afterwards.
enum class Repair { Fix, HealthCheck };

// The test network and an empty wallet "W".
class RecoveryNet : public kolva::testing::CommandNet {
 protected:
  void SetUp() override {
    CommandNet::SetUp();
    ASSERT_TRUE(wallets::CreateWallet(kCtx, "W", "", ""));
  }
  // The coin files of a folder (a flight's record beside them is none).
  static size_t FilesIn(const char* folder) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(wallets::StoreRoot() / "W" / folder)) {
      n += e.is_regular_file() && !wallets::IsFlightRecordName(e.path().filename().string());
    }
    return n;
  }
  // The flight records left in "Limbo".
  static size_t RecordsIn() {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(wallets::StoreRoot() / "W" / wallets::kLimbo)) {
      n += wallets::IsFlightRecordName(e.path().filename().string());
    }
    return n;
  }
  // The balance of "W" is `value`, all of it in "Bank", whose every coin
  // every server knows under its file's numbers.
  void ExpectWholeValueInBank(uint64_t value) {
    auto w = wallets::Load(kCtx, "W", true);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->Balance, value);
    auto bank = w->ReadCoinsInFolder(kCtx, wallets::kBank);
    ASSERT_TRUE(bank);
    EXPECT_EQ(brisel::GetTotalAmount(bank->Coins), value);
    for (const auto& coin : bank->Coins) {
      for (int i = 0; i < testnet::kServers; ++i) EXPECT_EQ(Held(i, coin), coin.Ans[i]) << coin.Sn << " at " << i;
    }
  }
};

// The same with five seconds for an answer: short for the answers that
// never come, far past a busy machine's lags for those that do.
class QuickNet : public RecoveryNet {
 protected:
  void SetUp() override {
    RecoveryNet::SetUp();
    config::DEFAULT_TIMEOUT_MULT = 50;
  }
  void TearDown() override {
    config::DEFAULT_TIMEOUT_MULT = 100;
    RecoveryNet::TearDown();
  }
};

class ExchangeRecovery : public QuickNet, public ::testing::WithParamInterface<Case> {
 protected:
  void Run(Repair repair);
};

TEST_P(ExchangeRecovery, TheNextRepairFinishesAnExchangeWhoseAnswersNeverCame) { Run(Repair::Fix); }

// The health check settles the exchange before it judges the coins: a
// coin given up that still lies in "Bank" is never taken for counterfeit.
TEST_P(ExchangeRecovery, TheNextHealthCheckFinishesAnExchangeWhoseAnswersNeverCame) { Run(Repair::HealthCheck); }

void ExchangeRecovery::Run(Repair repair) {
  const Case& c = GetParam();
  // Authentic coins, as an import files them.
  std::vector<brisel::Brisel> coins;
  uint32_t sn = 0x900;
  for (const auto& [den, count] : c.coins) {
    for (auto& coin : Coins(den, sn, count)) coins.push_back(std::move(coin));
    sn += static_cast<uint32_t>(count);
  }
  const auto failing = static_cast<size_t>(testnet::kServers - c.failingFrom);
  for (auto& coin : coins) {
    ASSERT_TRUE(coin.SetPownString(std::string(testnet::kServers - failing, 'p') + std::string(failing, 'f')));
  }
  const char* holder = c.inLocker ? "S" : "W";
  if (c.inLocker) {
    ASSERT_TRUE(wallets::CreateWallet(kCtx, holder, "", ""));
  }
  {
    auto w = wallets::Load(kCtx, holder, false);
    ASSERT_TRUE(w);
    for (const auto& coin : coins) {
      // The failing servers hold numbers the wallet does not know.
      brisel::Brisel held = coin;
      for (int i = c.failingFrom; i < testnet::kServers; ++i) held.SetAn(i, coin.Pans[i]);
      Seed(held);
      ASSERT_TRUE(w->SaveCoin(kCtx, coin, failing > 0 ? wallets::kFracked : wallets::kBank));
    }
    const uint64_t value = brisel::GetTotalAmount(coins);
    ASSERT_TRUE(w->AppendNewTransaction(kCtx, value, "Deposit", "given", "test", coins, false));
  }
  if (c.inLocker) {
    // The sender stores them all in the locker of the code.
    const auto lock = wallets::LockWallet(holder);
    locker::Locker sender;
    auto w = wallets::Load(kCtx, holder, true);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->ReadAllCoinContents(kCtx));
    sender.Wallet = std::move(*w);
    std::vector<brisel::Brisel> all;
    for (const auto& [den, held] : sender.Wallet->CoinsByDenomination) all.insert(all.end(), held.begin(), held.end());
    auto keys = locker::GetLockerIDsFromTransmitCode(kCtx, kCode);
    ASSERT_TRUE(keys);
    auto stored = sender.StorePicked(kCtx, all, *keys, "");
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->TotalStored, brisel::GetTotalAmount(coins));
  }
  const uint64_t value = brisel::GetTotalAmount(coins);
  for (int i = 0; i < testnet::kServers; ++i) {
    net_->SetFaults(i, {.unanswered = true, .onlyCommand = std::pair{c.group, c.command}});
  }
  {
    const auto lock = wallets::LockWallet("W");
    auto w = wallets::Load(kCtx, "W", true);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->ReadAllCoinContents(kCtx));
    const std::string told = c.run(*w);
    EXPECT_NE(told.find(c.told), std::string::npos) << told;
  }
  // Every server applied it; nothing was given up in the wallet yet, and
  // every coin of the exchange has its copy in "Limbo".
  for (int i = c.failingFrom == testnet::kServers ? 0 : c.failingFrom; i < testnet::kServers; ++i) {
    EXPECT_NE(Held(i, coins.front()), coins.front().Ans[i]) << i;
    if (failing > 0) {
      EXPECT_NE(Held(i, coins.front()), coins.front().Pans[i]) << i << " took a new number";
    }
  }
  EXPECT_EQ(FilesIn(wallets::kBank), c.inLocker ? 0u : coins.size());
  EXPECT_EQ(FilesIn(wallets::kLimbo), c.limbo);
  EXPECT_EQ(FilesIn(wallets::kSent), 0u);

  net_->ClearFaults();
  {
    const auto lock = wallets::LockWallet("W");
    if (repair == Repair::Fix) {
      auto fixed = Fixer(nullptr).Fix(kCtx, "W");
      ASSERT_TRUE(fixed) << fixed.error().Text();
    } else {
      auto checked = health::Healther(nullptr, nullptr).HealthCheck(kCtx, "W");
      ASSERT_TRUE(checked) << checked.error().Text();
      EXPECT_EQ(checked->TotalCounterfeit, 0u);
    }
  }
  EXPECT_EQ(FilesIn(wallets::kLimbo), 0u);
  EXPECT_EQ(FilesIn(wallets::kSent), c.sent);
  EXPECT_EQ(FilesIn(wallets::kCounterfeit), 0u);
  ExpectWholeValueInBank(value);
  auto w = wallets::Load(kCtx, "W", true);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->Transactions);
  for (const auto& t : *w->Transactions) {
    EXPECT_NE(t.Type, "Adjustment") << t.Message;
    if (t.Type == "RecoveredFromLimbo") {
      EXPECT_EQ(t.Amount, c.recovers ? value : 0u);
      EXPECT_FALSE(t.Negative);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Exchanges, ExchangeRecovery,
    ::testing::Values(
        Case{"BreakOfOneCoin", kGroupChange, kBreakCommand, {{0, 1}}, false,
             [](wallets::Wallet& w) {
               worker::Worker worker = worker::New(nullptr);
               auto picked = worker.GetCoinsToDealWith(kCtx, w, kOneCoin / 2);
               return picked ? std::string("picked") : picked.error().Text();
             },
             kAwaits, 11, 1, false},
        Case{"JoinOfTenSmallCoins", kGroupChange, kJoinCommand, {{254, 21}}, false,
             [](wallets::Wallet& w) {
               join::Joiner joiner = join::New(nullptr, nullptr);
               joiner.Wallet = std::move(w);
               auto joined = joiner.CheckJoin(kCtx);
               return joined ? std::string("joined") : joined.error().Text();
             },
             kAwaits, 11, 10, false},
        Case{"LockerRemoveOfThreeCoins", kGroupLocker, kLockerRemoveCommand, {{0, 1}, {255, 1}, {254, 1}}, true,
             [](wallets::Wallet&) {
               locker::Locker receiver;
               auto got = receiver.Remove(kCtx, "W", kCode, "");
               return got ? got->Json().dump() : got.error().Text();
             },
             kAwaits, 3, 0, true},
        // The servers that failed the coin take their new numbers and do
        // not answer: the coin reaches "Bank" with 20 passes, and its copy
        // keeps the new numbers for the recovery; it is not counted fixed.
        Case{"FixOfAFrackedCoin", kGroupHealing, kFixCommand, {{0, 1}}, false,
             [](wallets::Wallet& w) {
               auto fixed = Fixer(nullptr).Fix(kCtx, w.Name);
               return fixed ? fixed->Json().dump() : fixed.error().Text();
             },
             R"("total_fixed":0,"total_errors":100000000)", 1, 0, false, 20}),
    [](const auto& info) { return std::string(info.param.name); });

// A coin given up in a break whose answers never came lies in "Bank" until
// the recovery settles it: no other operation may pick it meanwhile.
using InFlightPicking = QuickNet;

TEST_F(InFlightPicking, ACoinGivenUpInAnExchangeInFlightIsNeverPicked) {
  auto coins = Coins(0, 0xB00, 2);
  {
    auto w = wallets::Load(kCtx, "W", false);
    ASSERT_TRUE(w);
    for (auto& coin : coins) {
      ASSERT_TRUE(coin.SetPownString(std::string(testnet::kServers, 'p')));
      Seed(coin);
      ASSERT_TRUE(w->SaveCoin(kCtx, coin, wallets::kBank));
    }
  }
  for (int i = 0; i < testnet::kServers; ++i) {
    net_->SetFaults(i, {.unanswered = true, .onlyCommand = std::pair{kGroupChange, kBreakCommand}});
  }
  const auto lock = wallets::LockWallet("W");
  {
    auto w = wallets::Load(kCtx, "W", true);
    ASSERT_TRUE(w);
    ASSERT_FALSE(worker::New(nullptr).Break(kCtx, *w, 0));
  }
  net_->ClearFaults();
  // The coin given up: the one of denomination 0 with a copy in "Limbo".
  auto w = wallets::Load(kCtx, "W", true);
  ASSERT_TRUE(w);
  auto limbo = w->ReadCoinsInFolder(kCtx, wallets::kLimbo);
  ASSERT_TRUE(limbo);
  std::optional<uint32_t> givenUp;
  for (const auto& c : limbo->Coins) {
    if (c.Denomination == 0) givenUp = c.Sn;
  }
  ASSERT_TRUE(givenUp);
  const uint32_t other = *givenUp == coins[0].Sn ? coins[1].Sn : coins[0].Sn;

  worker::Worker picker = worker::New(nullptr);
  auto one = picker.GetCoinsToDealWith(kCtx, *w, kOneCoin);
  ASSERT_TRUE(one) << one.error().Text();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->front().Sn, other);
  // Both together are more than the wallet can hand out now; a second
  // break takes the other coin, never the one in flight.
  auto both = wallets::Load(kCtx, "W", true);
  ASSERT_TRUE(both);
  EXPECT_FALSE(picker.GetCoinsToDealWith(kCtx, *both, 2 * kOneCoin));
  auto again = wallets::Load(kCtx, "W", true);
  ASSERT_TRUE(again);
  ASSERT_TRUE(worker::New(nullptr).Break(kCtx, *again, 0));
  const auto bank = again->ReadCoinsInFolder(kCtx, wallets::kBank);
  ASSERT_TRUE(bank);
  size_t ones = 0;
  for (const auto& c : bank->Coins) {
    if (c.Denomination != 0) continue;
    ++ones;
    EXPECT_EQ(c.Sn, *givenUp) << "the coin in flight stays where it lies";
  }
  EXPECT_EQ(ones, 1u);
}

// A break that the servers take while the disk is full: the new coins
// cannot all be filed. The broken coin left the balance before any new one
// entered it, so the wallet never counts both; the break stays in flight
// with every copy in "Limbo", and the next repair finishes it.
struct FullDisk {
  const char* name;
  int failFrom;  // the first new coin file of "Bank" that cannot be made
};

class FilingFails : public RecoveryNet, public ::testing::WithParamInterface<FullDisk> {
 protected:
  static void ExpectNoAdjustment(const wallets::Wallet& w) {
    ASSERT_TRUE(w.Transactions);
    for (const auto& t : *w.Transactions) {
      EXPECT_NE(t.Type, "Adjustment") << t.Message;
      if (t.Type == "RecoveredFromLimbo") {
        EXPECT_EQ(t.Amount, 0u);
      }
    }
  }
};

void PrintTo(const FullDisk& c, std::ostream* os) { *os << c.name; }

TEST_P(FilingFails, ABreakWhoseNewCoinsCannotAllBeFiledStaysInFlightWhole) {
  brisel::Brisel one = Coin(0, 0xA00);
  ASSERT_TRUE(one.SetPownString(std::string(testnet::kServers, 'p')));
  Seed(one);
  {
    auto w = wallets::Load(kCtx, "W", false);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->SaveCoin(kCtx, one, wallets::kBank));
    ASSERT_TRUE(w->AppendNewTransaction(kCtx, kOneCoin, "Deposit", "given", "test", std::vector{one}, false));
  }
  {
    const auto lock = wallets::LockWallet("W");
    auto w = wallets::Load(kCtx, "W", true);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->ReadAllCoinContents(kCtx));
    files::FaultEnv fault;
    int made = 0;
    fault.SetRule([&made, from = GetParam().failFrom](files::Op op, int, const fs::path& path) {
      if (op != files::Op::Create || path.string().find("/Bank/") == std::string::npos) return false;
      return ++made >= from;
    });
    files::ScopedEnv guard(fault);
    auto got = worker::New(nullptr).Break(kCtx, *w, 0);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().Text().find("awaits limbo recovery"), std::string::npos) << got.error().Text();
  }
  // The servers hold the ten new coins; the wallet still counts the broken
  // one alone.
  for (int i = 0; i < testnet::kServers; ++i) EXPECT_NE(Held(i, one), one.Ans[i]) << i;
  const auto filed = static_cast<size_t>(GetParam().failFrom - 1);
  EXPECT_EQ(FilesIn(wallets::kBank), filed);
  EXPECT_EQ(FilesIn(wallets::kLimbo), 11u);
  EXPECT_EQ(FilesIn(wallets::kSent), 1u);
  {
    const auto lock = wallets::LockWallet("W");
    auto w = wallets::Load(kCtx, "W", true);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->Balance, filed * kOneCoin / 10);
    ExpectNoAdjustment(*w);
    auto fixed = Fixer(nullptr).Fix(kCtx, "W");
    ASSERT_TRUE(fixed) << fixed.error().Text();
  }
  EXPECT_EQ(FilesIn(wallets::kBank), 10u);
  EXPECT_EQ(FilesIn(wallets::kLimbo), 0u);
  EXPECT_EQ(FilesIn(wallets::kSent), 1u);
  ExpectWholeValueInBank(kOneCoin);
  auto w = wallets::Load(kCtx, "W", true);
  ASSERT_TRUE(w);
  ExpectNoAdjustment(*w);
}

// A fix that the servers take while the disk is full: the coin's new
// numbers cannot reach its file, and its copy keeps them for the recovery.
TEST_F(RecoveryNet, AFixWhoseNewNumbersCannotBeFiledKeepsThemInLimbo) {
  constexpr int kFailingFrom = 20;
  brisel::Brisel coin = Coin(0, 0xC00);
  ASSERT_TRUE(coin.SetPownString(std::string(kFailingFrom, 'p') + std::string(testnet::kServers - kFailingFrom, 'f')));
  brisel::Brisel held = coin;
  for (int i = kFailingFrom; i < testnet::kServers; ++i) held.SetAn(i, coin.Pans[i]);
  Seed(held);
  {
    auto w = wallets::Load(kCtx, "W", false);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->SaveCoin(kCtx, coin, wallets::kFracked));
  }
  const auto lock = wallets::LockWallet("W");
  {
    // The disk is full: no file is made in "Bank", and the fracked one
    // cannot take the new bytes where it lies.
    files::FaultEnv fault;
    fault.SetRule([](files::Op op, int, const files::Path& path) {
      const std::string p = path.string();
      return (op == files::Op::Create && p.find("/Bank/") != std::string::npos) ||
             (op == files::Op::WriteWhole && p.find("/Fracked/") != std::string::npos);
    });
    files::ScopedEnv guard(fault);
    auto fixed = Fixer(nullptr).Fix(kCtx, "W");
    ASSERT_TRUE(fixed) << fixed.error().Text();
    EXPECT_EQ(fixed->TotalFixed, 0u);
    EXPECT_EQ(fixed->TotalErrors, kOneCoin);
  }
  // The servers that failed the coin took new numbers; its file keeps the
  // old ones, and its copy in "Limbo" proposes the new.
  EXPECT_EQ(FilesIn(wallets::kFracked), 1u);
  auto w = wallets::Load(kCtx, "W", false);
  ASSERT_TRUE(w);
  auto limbo = w->ReadCoinsInFolder(kCtx, wallets::kLimbo);
  ASSERT_TRUE(limbo);
  ASSERT_EQ(limbo->Coins.size(), 1u);
  for (int i = kFailingFrom; i < testnet::kServers; ++i) {
    EXPECT_NE(Held(i, coin), held.Ans[i]) << i << " took a new number";
    EXPECT_EQ(Held(i, coin), limbo->Coins.front().Pans[i]) << i;
  }
  auto fixed = Fixer(nullptr).Fix(kCtx, "W");
  ASSERT_TRUE(fixed) << fixed.error().Text();
  EXPECT_EQ(FilesIn(wallets::kLimbo), 0u);
  EXPECT_EQ(FilesIn(wallets::kFracked), 0u);
  ExpectWholeValueInBank(kOneCoin);
}

INSTANTIATE_TEST_SUITE_P(Breaks, FilingFails,
                         ::testing::Values(FullDisk{"NoNewCoinFiled", 1}, FullDisk{"ThreeNewCoinsFiled", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bd::fix
