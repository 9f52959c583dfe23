// Flights an earlier run left open, settled by the pass a start-up runs:
// a break the servers applied without answering is finished as the next
// repair would finish it, the flight waits where the servers do not
// answer, and a pass that waits for a wallet's lock ends when it is told.
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "internal/config/config.h"
#include "internal/fix/open_flights.h"
#include "internal/wallets/flight_record.h"
#include "internal/wallets/lock.h"
#include "internal/worker/worker.h"
#include "tests/kolva/commands/command_net.h"

// A namespace of its own: the suites of this folder share unity batches.
namespace bd::fix::open_flights_testing {
namespace {

namespace fs = std::filesystem;
using kolva::testing::kCtx;

constexpr uint8_t kGroupChange = 9;
constexpr uint8_t kBreakCommand = 92;
constexpr uint64_t kOneCoin = 100000000;

// A wallet "W" whose break of its one coin the servers applied without
// answering: the broken coin in "Bank", its copy, the ten new coins' and
// the flight's record in "Limbo".
class OpenFlights : public kolva::testing::CommandNet {
 protected:
  void SetUp() override {
    CommandNet::SetUp();
    config::DEFAULT_TIMEOUT_MULT = 10;
    ASSERT_TRUE(wallets::CreateWallet(kCtx, "W", "", ""));
    ASSERT_TRUE(wallets::CreateWallet(kCtx, "Untouched", "", ""));
    auto coin = Coins(0, 0xC00, 1).front();
    ASSERT_TRUE(coin.SetPownString(std::string(testnet::kServers, 'p')));
    Seed(coin);
    {
      auto w = wallets::Load(kCtx, "W", false);
      ASSERT_TRUE(w);
      ASSERT_TRUE(w->SaveCoin(kCtx, coin, wallets::kBank));
      const std::vector<brisel::Brisel> given{coin};
      ASSERT_TRUE(w->AppendNewTransaction(kCtx, kOneCoin, "Deposit", "given", "test", given, false));
    }
    for (int i = 0; i < testnet::kServers; ++i) {
      net_->SetFaults(i, {.unanswered = true, .onlyCommand = std::pair{kGroupChange, kBreakCommand}});
    }
    {
      const auto lock = wallets::LockWallet("W");
      auto w = wallets::Load(kCtx, "W", true);
      ASSERT_TRUE(w);
      ASSERT_FALSE(worker::New(nullptr).Break(kCtx, *w, 0));
    }
    net_->ClearFaults();
    ASSERT_EQ(InLimbo("W"), 12u);
  }
  void TearDown() override {
    config::DEFAULT_TIMEOUT_MULT = 100;
    CommandNet::TearDown();
  }
  static size_t InLimbo(const char* wallet) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(wallets::StoreRoot() / wallet / wallets::kLimbo)) n += e.is_regular_file();
    return n;
  }
  static uint64_t Balance(const char* wallet) {
    auto w = wallets::Load(kCtx, wallet, true);
    EXPECT_TRUE(w);
    return w ? w->Balance : 0;
  }
};

TEST_F(OpenFlights, ABreakTheServersAppliedIsFinishedWithoutARepair) {
  auto w = wallets::Load(kCtx, "W", false);
  ASSERT_TRUE(w);
  EXPECT_TRUE(HasOpenFlights(kCtx, *w));
  const std::atomic<bool> stop{false};
  EXPECT_EQ(SettleOpenFlights(kCtx, stop), 1u);
  EXPECT_EQ(InLimbo("W"), 0u);
  EXPECT_FALSE(HasOpenFlights(kCtx, *w));
  EXPECT_EQ(Balance("W"), kOneCoin);
  auto loaded = wallets::Load(kCtx, "W", true);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->Denominations.at(255), 10);
  EXPECT_EQ(loaded->Denominations.at(0), 0);
  // Nothing else to settle: a second pass runs no recovery.
  EXPECT_EQ(SettleOpenFlights(kCtx, stop), 0u);
}

TEST_F(OpenFlights, WhereNoServerAnswersTheFlightWaits) {
  for (int i = 0; i < testnet::kServers; ++i) net_->SetFaults(i, {.refuse = true});
  const std::atomic<bool> stop{false};
  (void)SettleOpenFlights(kCtx, stop);  // the count says only that it ran
  EXPECT_EQ(InLimbo("W"), 12u);
  EXPECT_EQ(Balance("W"), kOneCoin);
  net_->ClearFaults();
  EXPECT_EQ(SettleOpenFlights(kCtx, stop), 1u);
  EXPECT_EQ(InLimbo("W"), 0u);
  EXPECT_EQ(Balance("W"), kOneCoin);
}

TEST_F(OpenFlights, TheSettlerWaitsForTheWalletsLockAndStopsWhenTold) {
  {
    // A user's operation holds the wallet: the settler waits for it.
    const auto lock = wallets::LockWallet("W");
    OpenFlightSettler settler;
    settler.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(InLimbo("W"), 12u);
    settler.Stop();
    EXPECT_EQ(InLimbo("W"), 12u);
  }
  // Once the wallet is free, a settler settles it and ends by itself.
  OpenFlightSettler settler;
  settler.Start();
  settler.Join();
  EXPECT_EQ(InLimbo("W"), 0u);
  EXPECT_EQ(Balance("W"), kOneCoin);
}

}  // namespace
}  // namespace bd::fix::open_flights_testing
