// End-to-end tests of the repair and the health check: the real executable
// in cli mode against the local test network, driven over HTTP.
#include "tests/app/main_road.h"
#include "tests/support/service_commands.h"

namespace bd::app::testing {

namespace {

// Damages coins by changing what single test servers hold or how they answer, runs the fix or
// health task over HTTP, and compares the task's totals with the coin files and the servers'
// ledgers. When the damage is done decides the case: before the import it yields fracked or limbo
// coins for the fix to work on, after it the health check has to find it. The fix reports in
// units, while import, health and transactions report in coin value, where one of these coins is
// 10.0.
constexpr uint64_t kCoinUnits = 1000000000;  // a coin of denomination 1

class Repair : public MainRoad {
 protected:
  // The healing commands are registered on net_, which exists only after the base SetUp has
  // started the network.
  void SetUp() override {
    MainRoad::SetUp();
    testnet::RegisterHealingCommands(*net_);
  }
  // Server `server` holds another number for the coin, so it fails it.
  void Forget(const FixtureCoin& c, int server) {
    testnet::Number other{};
    other.fill(0x5A);
    net_->LedgerOf(server).Set(c.denomination, c.sn, other);
  }
  // Sorted, because a folder is listed in no fixed order. Every entry counts, not just coin files,
  // so an empty "Limbo" also means that no flight record was left behind.
  std::vector<std::string> Names(const char* folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Folder(folder))) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // "Bank" holds n coins, each under the numbers the servers hold now.
  void ExpectHeldInBank(size_t n) {
    const auto bank = Coins("Bank");
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(bank.size(), n);
    for (const auto& c : bank) {
      for (int i = 0; i < 25; ++i) EXPECT_EQ(c.ans[i], Held(i, c)) << c.sn << " at " << i;
    }
  }
};

TEST_F(Repair, FrackedCoinsAreRepairedIntoBankWithTheServersNewNumbers) {
  const auto coins = Seed(7000, 3);
  // The coins fail at two, one and one of the 25 servers, few enough for the import to call them
  // fracked rather than counterfeit.
  Forget(coins[0], 3);
  Forget(coins[0], 7);
  Forget(coins[1], 3);
  Forget(coins[2], 20);
  const auto imported = ImportCoins(coins);
  ASSERT_EQ(imported["status"], "completed") << imported.dump();
  ASSERT_EQ(imported["data"]["pown_results"]["fracked"], 30.0);
  ASSERT_EQ(Names("Fracked").size(), 3u);
  const auto before = Transactions();

  const auto task = RunTask("/api/v1/fix", {{"name", "Main"}});
  ASSERT_EQ(task["status"], "completed") << task.dump();
  // Three coins make 3000000000 units here, the same money as the 30.0 of the import.
  EXPECT_EQ(task["data"], json({{"total_fracked", 3 * kCoinUnits},
                                {"total_fixed", 3 * kCoinUnits},
                                {"total_errors", 0},
                                {"total_skipped", 0},
                                {"total_limbo_recovered", 0},
                                {"total_limbo", 0}}));
  EXPECT_TRUE(Names("Fracked").empty());
  ExpectHeldInBank(3);
  // The repair records nothing.
  EXPECT_EQ(Transactions(), before);
}

TEST_F(Repair, ABatchWhoseTicketRequestFailsKeepsItsCoinsAndCountsEachOnce) {
  const auto coins = Seed(7100, 2);
  Forget(coins[0], 3);
  Forget(coins[0], 7);
  Forget(coins[1], 3);
  ASSERT_EQ(ImportCoins(coins)["status"], "completed");
  const auto names = Names("Fracked");
  ASSERT_EQ(names.size(), 2u);
  std::vector<std::string> bytes;
  // Kept to show later that the failed repair did not rewrite the files.
  for (const auto& n : names) bytes.push_back(ReadFile(Folder("Fracked") / n));
  // Thirteen servers answer everything with an error.
  testnet::Faults broken;
  broken.status = testnet::kStatusInvalidLength;
  // Servers 0 to 12 include 3 and 7, where the coins are fracked, and leave only twelve that work.
  for (int i = 0; i < 13; ++i) net_->SetFaults(i, broken);

  const auto task = RunTask("/api/v1/fix", {{"name", "Main"}});
  ASSERT_EQ(task["status"], "completed") << task.dump();
  EXPECT_EQ(task["data"]["total_fracked"], 2 * kCoinUnits);
  // There are three failed places on two coins, yet the errors come to 2000000000 units, not
  // 3000000000: the coin fracked at two servers counts once.
  EXPECT_EQ(task["data"]["total_errors"], 2 * kCoinUnits);
  EXPECT_EQ(task["data"]["total_fixed"], 0);
  EXPECT_EQ(Names("Fracked"), names);
  for (size_t k = 0; k < names.size(); ++k) EXPECT_EQ(ReadFile(Folder("Fracked") / names[k]), bytes[k]);
  EXPECT_TRUE(Names("Bank").empty());
}

TEST_F(Repair, CoinsInLimboThatSomeServersTookAreRecoveredByTheFind) {
  const auto coins = Seed(7200, 2);
  testnet::Faults down;
  down.refuse = true;
  // With servers 0 to 11 refusing, thirteen still answer: too few for the import to call the coins
  // authentic, so they wait in "Limbo".
  for (int i = 0; i < 12; ++i) net_->SetFaults(i, down);
  const auto limbo = ImportCoins(coins);
  ASSERT_EQ(limbo["status"], "completed") << limbo.dump();
  ASSERT_EQ(limbo["data"]["pown_results"]["limbo"], 20.0);
  ASSERT_EQ(Names("Limbo").size(), 2u);
  // The servers must answer again before the fix, which has to learn from them which number each
  // one holds.
  net_->ClearFaults();

  const auto task = RunTask("/api/v1/fix", {{"name", "Main"}});
  ASSERT_EQ(task["status"], "completed") << task.dump();
  EXPECT_EQ(task["data"]["total_limbo"], 2 * kCoinUnits);
  EXPECT_EQ(task["data"]["total_limbo_recovered"], 2 * kCoinUnits);
  EXPECT_TRUE(Names("Limbo").empty());
  // Compared server by server, so it does not matter which of them changed their number during the
  // import.
  ExpectHeldInBank(2);
  // One transaction records the recovery; the log's balance is the
  // wallet's, so no adjustment follows it.
  const auto log = Transactions();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back()["type"], "RecoveredFromLimbo");
  EXPECT_EQ(log.back()["message"], "recovered");
  EXPECT_EQ(log.back()["amount"], 20.0);
  EXPECT_EQ(log.back()["running_balance"], 20.0);
  const auto wallet = Get("/api/v1/wallets/Main")["payload"];
  EXPECT_EQ(wallet["balance"], 20.0);
  // The wallet was read again after the log was taken; an equal length shows that this added no
  // entry.
  EXPECT_EQ(wallet["transactions"].size(), log.size());
}

TEST_F(Repair, AHealthCheckFindsAFrackedAndACounterfeitCoin) {
  const auto coins = Seed(7300, 3);
  ASSERT_EQ(ImportCoins(coins)["data"]["pown_results"]["authentic"], 30.0);
  ASSERT_EQ(Coins("Bank").size(), 3u);
  // Done after the import, which gave the coins new numbers. One failure in 25 makes coins[1]
  // fracked; thirteen, at servers 0 to 12, make coins[2] counterfeit.
  Forget(coins[1], 5);
  for (int i = 0; i < 13; ++i) Forget(coins[2], i);

  const auto task = RunTask("/api/v1/health", {{"name", "Main"}});
  ASSERT_EQ(task["status"], "completed") << task.dump();
  const auto& d = task["data"];
  EXPECT_EQ(d["total_coins"], 30.0);
  EXPECT_EQ(d["total_checked"], 30.0);
  EXPECT_EQ(d["total_authentic"], 10.0);
  EXPECT_EQ(d["total_fracked"], 10.0);
  EXPECT_EQ(d["total_counterfeit"], 10.0);
  EXPECT_EQ(d["total_limbo"], 0.0);
  EXPECT_EQ(d["total_unknown"], 0.0);
  EXPECT_EQ(d["coins"].size(), 3u);
  auto sns = [&](const char* folder) {
    std::vector<uint32_t> out;
    for (const auto& c : Coins(folder)) out.push_back(c.sn);
    return out;
  };
  // Each folder must hold exactly its one coin, so a coin that was copied instead of moved would
  // fail here.
  EXPECT_EQ(sns("Bank"), std::vector<uint32_t>{coins[0].sn});
  EXPECT_EQ(sns("Fracked"), std::vector<uint32_t>{coins[1].sn});
  EXPECT_EQ(sns("Counterfeit"), std::vector<uint32_t>{coins[2].sn});
}

TEST_F(Repair, AWalletWithNothingToDoGivesZerosAndNoTransaction) {
  const auto before = Transactions();
  const auto fixed = RunTask("/api/v1/fix", {{"name", "Main"}});
  ASSERT_EQ(fixed["status"], "completed") << fixed.dump();
  for (const auto& [key, v] : fixed["data"].items()) EXPECT_EQ(v, 0) << key;
  // Without the size, an empty object would pass the loop above.
  EXPECT_EQ(fixed["data"].size(), 6u);
  const auto health = RunTask("/api/v1/health", {{"name", "Main"}});
  ASSERT_EQ(health["status"], "completed") << health.dump();
  EXPECT_EQ(health["data"]["total_coins"], 0.0);
  // An empty array, not null, so a reader can loop over it unchecked.
  EXPECT_EQ(health["data"]["coins"], json::array());
  EXPECT_EQ(Transactions(), before);
  // A missing wallet ends the task with its code.
  const auto missing = RunTask("/api/v1/fix", {{"name", "Nowhere"}});
  EXPECT_EQ(missing["status"], "error");
  EXPECT_EQ(missing["data"]["code"], 4115);
}

}  // namespace
}  // namespace bd::app::testing
