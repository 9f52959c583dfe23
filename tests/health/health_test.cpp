// The health check against the local test network.
#include "internal/config/config.h"
#include "internal/health/health.h"
#include "tests/fix/repair_fixture.h"
#include "tests/support/own_tasks.h"

namespace bd::health {
namespace {

using fix::testing::kCtx;
using fix::testing::kPass25;
using fix::testing::PownWith;
using fix::testing::Watcher;

// Each test starts from the repair fixture's state. RepairTest::SetUp must run before the task
// list is set up. own_ hands out the tasks that a test passes to Healther, and a test that needs
// no progress passes a null task instead.
class Health : public fix::testing::RepairTest {
 protected:
  void SetUp() override {
    RepairTest::SetUp();
    tasks::InitTasks();
  }
  tasks::TaskPtr NewTask() { return own_.New(kCtx).value(); }
  tasks::testing::OwnTasks own_;
};

// Five coins worth 10 each take five different paths. Coin 0 passes everywhere, coin 1 fails at
// one server and coin 2 at thirteen. Coin 3 already lies in Fracked and coin 4 has an unreadable
// file. The checked total is therefore 30 of 50.
TEST_F(Health, EveryCoinIsFiledByItsDetectedGradeAndTheTotalsAddUp) {
  auto coins = Coins(5);
  Put(coins[0], kPass25, wallets::kBank);
  Forget(coins[1], 5);  // one server fails it: fracked
  Put(coins[1], kPass25, wallets::kBank);
  for (int i = 0; i < 13; ++i) Forget(coins[2], i);  // thirteen: counterfeit
  Put(coins[2], kPass25, wallets::kBank);
  Put(coins[3], PownWith('f', {2}), wallets::kFracked);
  const auto damaged = Put(coins[4], kPass25, wallets::kBank);
  // Truncating keeps the file name but replaces the contents with plain text. The 10 reported
  // under total_errors therefore cannot come from what the file holds.
  std::ofstream(wallet_.Root() / wallets::kBank / damaged.GetIntName(), std::ios::trunc) << "damaged";
  // Clears what the preparation sent, so the request counts further down belong to the health
  // check alone.
  net_->ResetCounters();

  const auto task = NewTask();
  // The lock must be held during the call. Without it HealthCheck returns ERROR_INTERNAL, as the
  // last test shows.
  const auto lock = wallets::LockWallet("W");
  Watcher watcher;
  Healther healther(watcher.channel, task);
  auto out = healther.HealthCheck(kCtx, "W");
  ASSERT_TRUE(out) << out.error().Text();
  const auto j = out->Json();
  // 50 = 30 checked + 10 already fracked + 0 already in limbo + 10 errors, and the 30 splits into
  // 10 authentic, 10 fracked and 10 counterfeit.
  EXPECT_EQ(j["total_coins"], 50.0);
  EXPECT_EQ(j["total_checked"], 30.0);
  EXPECT_EQ(j["total_authentic"], 10.0);
  EXPECT_EQ(j["total_fracked"], 10.0);
  EXPECT_EQ(j["total_counterfeit"], 10.0);
  EXPECT_EQ(j["total_limbo"], 0.0);
  EXPECT_EQ(j["total_already_fracked"], 10.0);
  EXPECT_EQ(j["total_already_limbo"], 0.0);
  EXPECT_EQ(j["total_errors"], 10.0);
  EXPECT_EQ(j["total_unknown"], 0.0);
  // The same sums are checked on the integer totals, where no rounding can hide a coin counted
  // twice or left out.
  EXPECT_EQ(out->TotalCoins,
            out->TotalCheckedCoins + out->TotalAlreadyFracked + out->TotalAlreadyLimbo + out->TotalErrors);
  EXPECT_EQ(out->TotalCheckedCoins,
            out->TotalAuthentic + out->TotalFracked + out->TotalCounterfeit + out->TotalLimbo + out->TotalUnknown);
  // The list holds just the coins that were sent. The one from Fracked and the damaged one appear
  // in the totals but not here.
  ASSERT_EQ(j["coins"].size(), 3u);
  EXPECT_EQ(j["coins"][1]["sn"], coins[1].Sn);
  EXPECT_EQ(j["coins"][1]["result"], "Fracked");
  EXPECT_EQ(j["coins"][2]["result"], "Counterfeit");

  // One detect request a server; the task counts 25 units for the batch.
  EXPECT_EQ(net_->Requests(0), 1);
  EXPECT_EQ(TotalRequests(), 25);
  EXPECT_EQ(task->TotalIterations(), 25);
  EXPECT_EQ(task->Snapshot().Message, "Health Checking Coins");

  // Sorting makes the comparison independent of the order in which the folder is read. The
  // expected lists are therefore written in ascending serial order.
  auto sns = [&](const char* folder) {
    std::vector<uint32_t> out;
    for (const auto& c : Read(folder)) out.push_back(c.Sn);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(sns(wallets::kBank), std::vector<uint32_t>{coins[0].Sn});  // the damaged file is not read
  // Two files remain in Bank: coin 0 and the damaged one, which is counted as an error but not
  // moved or deleted.
  EXPECT_EQ(Names(wallets::kBank).size(), 2u);
  EXPECT_EQ(sns(wallets::kFracked), (std::vector<uint32_t>{coins[1].Sn, coins[3].Sn}));
  EXPECT_EQ(sns(wallets::kCounterfeit), std::vector<uint32_t>{coins[2].Sn});
  // Nothing at the servers changed, nor did the numbers on disk.
  EXPECT_EQ(Read(wallets::kCounterfeit)[0].Ans, coins[2].Ans);
}

// Coins already in Fracked are added to the total without being asked about. With nothing in Bank
// there is no batch, so neither a request nor a unit of progress is counted.
TEST_F(Health, AWalletWithOnlyFrackedCoinsSendsNothing) {
  auto coins = Coins(2);
  for (const auto& c : coins) Put(c, PownWith('f', {4}), wallets::kFracked);
  net_->ResetCounters();
  const auto task = NewTask();
  const auto lock = wallets::LockWallet("W");
  auto out = Healther(nullptr, task).HealthCheck(kCtx, "W");
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->TotalCheckedCoins, 0u);
  EXPECT_EQ(out->TotalAlreadyFracked, brisel::GetTotalAmount(coins));
  EXPECT_TRUE(out->Coins.empty());
  EXPECT_EQ(task->TotalIterations(), 0);
  EXPECT_EQ(TotalRequests(), 0);
}

TEST_F(Health, EachBatchCountsTwentyFiveUnits) {
  // With two coins a batch, five coins make batches of 2, 2 and 1, and 3 x 25 gives the 75 units
  // expected below.
  config::MAX_NOTES_TO_SEND = 2;
  auto coins = Coins(5);
  for (const auto& c : coins) Put(c, kPass25, wallets::kBank);
  const auto task = NewTask();
  const auto lock = wallets::LockWallet("W");
  auto out = Healther(nullptr, task).HealthCheck(kCtx, "W");
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(task->TotalIterations(), 75);
  EXPECT_EQ(out->TotalAuthentic, brisel::GetTotalAmount(coins));
  EXPECT_EQ(Read(wallets::kBank).size(), 5u);
}

TEST_F(Health, ACoinDetectedInLimboStaysInBank) {
  auto coins = Coins(1);
  Put(coins[0], kPass25, wallets::kBank);
  const auto before = Names(wallets::kBank);
  // Servers 13 to 24 refuse, which leaves 13 passes and 12 missing answers. That is enough for a
  // valid result but one pass short of an authentic coin, so the grade is limbo.
  for (int i = 13; i < testnet::kServers; ++i) Refuse(i);
  const auto lock = wallets::LockWallet("W");
  auto out = Healther(nullptr, nullptr).HealthCheck(kCtx, "W");
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->TotalLimbo, coins[0].GetValue());
  EXPECT_EQ(out->Json()["total_limbo"], 10.0);
  // Comparing the file names before and after shows that the coin was neither moved nor saved
  // under another name.
  EXPECT_EQ(Names(wallets::kBank), before);
  EXPECT_TRUE(Names(wallets::kLimbo).empty());
}

TEST_F(Health, TheJsonFormGivesCoinsToEightDecimalsInItsOrder) {
  HealthResult r;
  // 123456789 units at eight decimals are 1.23456789 coins. The value is set by hand, so the test
  // covers the JSON form without a network call.
  r.TotalUnknownFloat = utils::GetBalanceFloat(123456789);
  const auto j = r.Json();
  EXPECT_EQ(j["total_unknown"], 1.23456789);
  std::vector<std::string> keys;
  // The expected order is not alphabetical, so the JSON type has to keep the order in which the
  // keys were inserted.
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"total_coins", "total_checked", "total_authentic",
                                            "total_already_fracked", "total_already_limbo", "total_fracked",
                                            "total_counterfeit", "total_limbo", "total_errors", "total_unknown",
                                            "coins"}));
  EXPECT_TRUE(j["coins"].is_array());
}

TEST_F(Health, IsRefusedWithoutTheLockAndFailsForAMissingWallet) {
  auto refused = Healther(nullptr, nullptr).HealthCheck(kCtx, "W");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().CodeOr(0), perror::ERROR_INTERNAL);
  // Holding a lock on the absent wallet's name gets the call past the lock check, so the error
  // reported is the missing wallet itself.
  const auto lock = wallets::LockWallet("Nowhere");
  auto missing = Healther(nullptr, nullptr).HealthCheck(kCtx, "Nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().CodeOr(0), perror::ERROR_WALLET_NOT_FOUND);
}

}  // namespace
}  // namespace bd::health
