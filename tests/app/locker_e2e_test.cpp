// End-to-end tests of the lockers: the real executable in cli mode against
// the local test network, one wallet storing coins under a transmit code and
// another taking them out, driven over HTTP as the page drives it.
#include <atomic>
#include <csignal>
#include <future>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "tests/app/main_road.h"
#include "tests/support/service_commands.h"

namespace bd::app::testing {

namespace {

// The wallet's last transaction of a type.
json LastOf(const json& wallet, const std::string& type) {
  const auto& list = wallet["transactions"];
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if ((*it)["type"] == type) return *it;
  }
  return json();
}

// What the wallet's log books as stored in lockers; it books no adjustment.
double StoredByTheLog(const json& wallet) {
  double put = 0;
  for (const auto& t : wallet["transactions"]) {
    EXPECT_NE(t["type"], "Adjustment") << t.dump();
    if (t["type"] == "PutToLocker") put += t["amount"].get<double>();
  }
  return put;
}

class LockerRoad : public MainRoad {
 protected:
  LockerRoad() : MainRoad(Road{.config = "", .wallets = {"Alice", "Bob"}}) {}
  void SetUp() override {
    MainRoad::SetUp();
    testnet::RegisterServiceCommands(*net_);
  }
};

TEST_F(LockerRoad, CoinsGoThroughALockerFromOneWalletToAnother) {
  Give("Alice", 1000, 1, 1);  // one coin worth 10: the store makes change
  const auto stored = RunTask("/api/v1/locker", {{"name", "Alice"}, {"amount", 3}, {"tag", "lunch"}});
  ASSERT_EQ(stored["status"], "completed") << stored.dump();
  const std::string code = stored["data"]["transmit_code"];
  ASSERT_TRUE(std::regex_match(code, std::regex("[A-HJKMNP-Z2-9]{3}-[A-HJKMNP-Z2-9]{4}"))) << code;
  EXPECT_EQ(stored["data"]["total_stored"], 3.0);
  EXPECT_EQ(stored["data"]["total_failed"], 0.0);

  const auto peeked = Poll(Get("/api/v1/locker/" + code));
  ASSERT_EQ(peeked["status"], "completed") << peeked.dump();
  EXPECT_EQ(peeked["data"]["total"], 3.0);
  ASSERT_EQ(peeked["data"]["coins"].size(), 3u);
  for (const auto& c : peeked["data"]["coins"]) EXPECT_EQ(c["ans"], json::array());

  const auto removed = RunTask("/api/v1/locker/" + code, {{"name", "Bob"}});
  ASSERT_EQ(removed["status"], "completed") << removed.dump();
  EXPECT_EQ(removed["data"]["total"], 3.0);

  const auto alice = Wallet("Alice");
  const auto bob = Wallet("Bob");
  EXPECT_EQ(alice["balance"], 7.0);
  EXPECT_EQ(bob["balance"], 3.0);
  const auto put = LastOf(alice, "PutToLocker");
  EXPECT_EQ(put["amount"], 3.0);
  EXPECT_EQ(put["message"], "lunch");
  EXPECT_EQ(put["negative"], true);
  EXPECT_EQ(put["receiptid"], stored["data"]["receipt_id"]);
  const auto got = LastOf(bob, "GetFromLocker");
  EXPECT_EQ(got["amount"], 3.0);
  EXPECT_EQ(got["message"], "Receive");
  EXPECT_EQ(got["receiptid"], removed["data"]["receipt_id"]);

  const auto again = RunTask("/api/v1/locker/" + code, {{"name", "Bob"}});
  EXPECT_EQ(again["status"], "error");
  EXPECT_EQ(again["data"]["code"], 4192);
  EXPECT_EQ(again["data"]["message"], "No coins were withdrawn. The code is used");
  EXPECT_EQ(Wallet("Bob")["balance"], 3.0);

  // Neither the log nor the wallets' records hold the code.
  std::string everything = ReadFile(root_ / "main.log") + ReadFile(root_ / "simple.log");
  for (const char* w : {"Alice", "Bob"}) everything += ReadFile(root_ / "Wallets" / w / "transactions.csv");
  for (const auto& e : fs::recursive_directory_iterator(root_ / "Wallets")) {
    if (e.path().parent_path().filename() == "Receipts") everything += ReadFile(e.path());
  }
  ASSERT_NE(everything.find("PutToLocker"), std::string::npos);
  EXPECT_EQ(everything.find(code), std::string::npos);
  EXPECT_EQ(everything.find(code.substr(4)), std::string::npos);
}

TEST_F(LockerRoad, TheCheckBeforeAStoreCondemnsOnlyTheCounterfeitCoin) {
  const auto coins = Give("Alice", 3000, 3, 0);
  // The servers no longer know the first coin by the wallet's numbers.
  ASSERT_TRUE(net_->Seed(0, coins[0].sn, fixtures::Coin(9000, 0, 3).ans));
  const auto stored = RunTask("/api/v1/locker", {{"name", "Alice"}, {"amount", 2}});
  ASSERT_EQ(stored["status"], "completed") << stored.dump();
  EXPECT_EQ(stored["data"]["total_stored"], 2.0);
  EXPECT_EQ(Count("Alice", "Counterfeit"), 1u);
  EXPECT_EQ(Count("Alice", "Bank"), 0u);
  EXPECT_EQ(Count("Alice", "Sent"), 2u);
}

TEST_F(LockerRoad, ACoinThatThirteenServersTookIsNotStoredButKept) {
  Give("Alice", 4000, 1, 0);
  auto inner = net_->HandlerOf(8, 82);
  ASSERT_TRUE(inner);
  net_->Register(8, 82, [inner = *inner](testnet::ServerView s, const testnet::Request& r) {
    if (s.index < 13) return inner(s, r);
    return testnet::Answer{testnet::kStatusAllFail, {}};
  });
  const auto stored = RunTask("/api/v1/locker", {{"name", "Alice"}, {"amount", 1}, {"transmit_code", "ABC-DEFG"}});
  ASSERT_EQ(stored["status"], "completed") << stored.dump();
  EXPECT_EQ(stored["data"]["transmit_code"], "ABC-DEFG");
  EXPECT_EQ(stored["data"]["total_stored"], 0.0);
  EXPECT_EQ(stored["data"]["total_failed"], 1.0);
  EXPECT_EQ(Coins("Alice", "Limbo").size(), 1u);
  EXPECT_EQ(LastOf(Wallet("Alice"), "PutToLocker")["amount"], 0.0);
}

TEST_F(LockerRoad, ASecondStoreWhileOneRunsIsRefused) {
  Give("Alice", 5000, 2, 0);
  // No answer of the store comes before the second store was refused, so
  // the first is still storing when the second arrives.
  auto inner = net_->HandlerOf(8, 82);
  ASSERT_TRUE(inner);
  auto release = std::make_shared<std::promise<void>>();
  net_->Register(8, 82, [inner = *inner, released = release->get_future().share()](testnet::ServerView s,
                                                                                   const testnet::Request& r) {
    released.wait_for(120s);
    return inner(s, r);
  });
  const auto first = Post("/api/v1/locker", json{{"name", "Alice"}, {"amount", 1}}.dump());
  const std::string id = first["payload"].value("id", "");
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < deadline &&
         Get("/api/v1/tasks/" + id)["payload"]["message"] != "Storing Coins") {
    std::this_thread::sleep_for(10ms);
  }
  const auto second = RunTask("/api/v1/locker", {{"name", "Alice"}, {"amount", 1}});
  release->set_value();
  EXPECT_EQ(second["status"], "error");
  EXPECT_EQ(second["data"]["code"], 4100);
  EXPECT_EQ(second["data"]["message"],
            "We can't do this operation now. Another task is running. Please wait unitl it finishes and try again");
  const auto done = Poll(first);
  EXPECT_EQ(done["status"], "completed") << done.dump();
  const auto third = RunTask("/api/v1/locker", {{"name", "Alice"}, {"amount", 1}});
  EXPECT_EQ(third["status"], "completed") << "the flag was given back: " << third.dump();
}

// A store of 1 + 0.1 + 0.01 under a transmit code whose answers Alice never
// reads: killed once the request reached all 25 servers (true), or answered
// only after the time-out of five seconds (false). Started again on the same
// root, repaired and checked, Alice has given the coins up: they are in the
// locker, out of her balance, booked as the store, and Bob takes them out
// with the code.
class InterruptedStore : public MainRoad, public ::testing::WithParamInterface<bool> {
 protected:
  InterruptedStore() : MainRoad(Road{.config = "  default_timeout_mult = 50\n", .wallets = {"Alice", "Bob"}}) {}
  void SetUp() override {
    MainRoad::SetUp();
    lockers_ = testnet::RegisterServiceCommands(*net_);
  }
  // Runs the store to its interruption (killed, or answered late) until all
  // 25 servers hold the three coins in the locker; a killed wallet is
  // started again only then, unless `restart` is false: its start-up
  // recovery may take the coins back at once.
  void Interrupt(const json& store, bool restart = true) {
    if (GetParam()) {
      ASSERT_NO_FATAL_FAILURE(StartWallet("send:82:25"));
      const auto started = Post("/api/v1/locker", store.dump());
      ASSERT_EQ(started["status"], "success") << started.dump();
      ASSERT_EQ(wallet_->Wait(60s), 128 + SIGKILL) << "not killed after the store went out";
    } else {
      // Held ten minutes, or until the network stops: no lag brings it in time.
      for (int i = 0; i < testnet::kServers; ++i) {
        net_->SetFaults(i, {.delay = 10min, .onlyCommand = std::pair<uint8_t, uint8_t>{8, 82}});
      }
      const auto task = RunTask("/api/v1/locker", store);
      ASSERT_NE(task["status"], "running") << task.dump();
    }
    for (int k = 0; k < 3000 && Holding(3) < testnet::kServers; ++k) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(Holding(3), testnet::kServers);
    net_->ClearFaults();
    if (GetParam() && restart) {
      ASSERT_NO_FATAL_FAILURE(StartWallet());
    }
  }
  // The repair of Alice, then her health check, both completed.
  void FixAndCheck() {
    const auto fixed = RunTask("/api/v1/fix", {{"name", "Alice"}});
    ASSERT_EQ(fixed["status"], "completed") << fixed.dump();
    const auto health = RunTask("/api/v1/health", {{"name", "Alice"}});
    ASSERT_EQ(health["status"], "completed") << health.dump();
  }
  // The servers whose lockers hold n coins.
  int Holding(size_t n) const {
    int servers = 0;
    for (int i = 0; i < testnet::kServers; ++i) servers += lockers_->Stored(i).size() == n;
    return servers;
  }
  std::shared_ptr<const testnet::LockerView> lockers_;
};

TEST_P(InterruptedStore, TheCoinsEndStoredForTheCodesHolder) {
  std::vector<FixtureCoin> coins;
  for (const uint8_t den : {uint8_t{0}, uint8_t{255}, uint8_t{254}}) coins.push_back(Seed(6000 + den, 1, den)[0]);
  ASSERT_EQ(ImportCoins(coins, "Alice")["status"], "completed");
  const json store{{"name", "Alice"}, {"amount", 1.11}, {"transmit_code", "KMN-PQRS"}};
  ASSERT_NO_FATAL_FAILURE(Interrupt(store));
  ASSERT_NO_FATAL_FAILURE(FixAndCheck());

  for (const char* folder : {"Bank", "Fracked", "Limbo"}) EXPECT_EQ(Count("Alice", folder), 0u) << folder;
  const auto alice = Wallet("Alice");
  EXPECT_NEAR(alice["balance"].get<double>(), 0, 1e-9);
  const double put = StoredByTheLog(alice);
  EXPECT_NEAR(put, 1.11, 1e-9);
  EXPECT_EQ(Holding(3), testnet::kServers) << "the repair took the coins out of the locker";

  const auto removed = RunTask("/api/v1/locker/KMN-PQRS", {{"name", "Bob"}});
  ASSERT_EQ(removed["status"], "completed") << removed.dump();
  EXPECT_NEAR(removed["data"]["total"].get<double>(), 1.11, 1e-9);
  EXPECT_NEAR(Wallet("Bob")["balance"].get<double>(), 1.11, 1e-9);
  EXPECT_EQ(Holding(0), testnet::kServers);
  const auto bank = Coins("Bob", "Bank");
  EXPECT_EQ(bank.size(), 3u);
  for (const auto& c : bank) {
    for (int i = 0; i < testnet::kServers; ++i) EXPECT_EQ(c.ans[i], Held(i, c)) << c.sn << " at " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, InterruptedStore, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Killed" : "AnsweredLate");
                         });

// The same store under a code the wallet made, killed or answered late: the
// code never reached a caller, so the recovery takes the coins back out of
// the locker under fresh numbers of Alice's own and books nothing as
// stored.
TEST_P(InterruptedStore, AStoreUnderTheWalletsOwnCodeIsTakenBack) {
  std::vector<FixtureCoin> coins;
  for (const uint8_t den : {uint8_t{0}, uint8_t{255}, uint8_t{254}}) coins.push_back(Seed(6100 + den, 1, den)[0]);
  ASSERT_EQ(ImportCoins(coins, "Alice")["status"], "completed");
  const json store{{"name", "Alice"}, {"amount", 1.11}};
  ASSERT_NO_FATAL_FAILURE(Interrupt(store, /*restart=*/false));
  if (GetParam()) {
    // The start-up's recovery killed in turn, once its take-back reached
    // every server: the next one goes on from the copies it rewrote.
    ASSERT_NO_FATAL_FAILURE(StartUpKilledAt("send:84:25"));
    ASSERT_NO_FATAL_FAILURE(StartWallet());
    for (int k = 0; k < 3000 && Holding(0) < testnet::kServers; ++k) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(Holding(0), testnet::kServers);
  } else {
    // Nothing that a code's holder could take counts.
    EXPECT_NEAR(Wallet("Alice")["balance"].get<double>(), 0, 1e-9);
  }
  ASSERT_NO_FATAL_FAILURE(FixAndCheck());

  EXPECT_EQ(Holding(0), testnet::kServers) << "the locker still holds coins nobody has the code of";
  EXPECT_EQ(Count("Alice", "Limbo"), 0u);
  EXPECT_EQ(Count("Alice", "Fracked"), 0u);
  const auto bank = Coins("Alice", "Bank");
  ASSERT_EQ(bank.size(), 3u);
  for (const auto& c : bank) {
    for (int i = 0; i < testnet::kServers; ++i) EXPECT_EQ(c.ans[i], Held(i, c)) << c.sn << " at " << i;
  }
  const auto alice = Wallet("Alice");
  EXPECT_NEAR(alice["balance"].get<double>(), 1.11, 1e-9);
  const double put = StoredByTheLog(alice);
  EXPECT_NEAR(put, 0, 1e-9);
  // No file of the wallet keeps the way into the emptied locker.
  for (const auto& e : fs::recursive_directory_iterator(root_ / "Wallets" / "Alice" / "Limbo")) {
    ADD_FAILURE() << e.path() << " is left";
  }
}

// A store under Bob's code that 13 servers answer and 12 carry out but
// answer late: the coins leave Alice's balance at once (Bob can take them),
// Bob takes them, and Alice's recovery books them as stored: counted once.
using SplitStore = InterruptedStore;

TEST_F(SplitStore, AStoreOfUnknownOutcomeIsOutOfTheBalanceUntilSettled) {
  Give("Alice", 8000, 3, 0);
  // Held ten minutes, or until the network stops: no lag brings it in time.
  for (int i = 13; i < testnet::kServers; ++i) {
    net_->SetFaults(i, {.delay = 10min, .onlyCommand = std::pair<uint8_t, uint8_t>{8, 82}});
  }
  const auto stored = RunTask("/api/v1/locker", {{"name", "Alice"}, {"amount", 3}, {"transmit_code", "KMN-PQRV"}});
  ASSERT_EQ(stored["status"], "completed") << stored.dump();
  EXPECT_EQ(stored["data"]["total_awaiting_recovery"], 3.0);
  EXPECT_NEAR(Wallet("Alice")["balance"].get<double>(), 0, 1e-9);
  // The late servers store too.
  for (int k = 0; k < 3000 && Holding(3) < testnet::kServers; ++k) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(Holding(3), testnet::kServers);
  net_->ClearFaults();

  const auto removed = RunTask("/api/v1/locker/KMN-PQRV", {{"name", "Bob"}});
  ASSERT_EQ(removed["status"], "completed") << removed.dump();
  EXPECT_NEAR(Wallet("Bob")["balance"].get<double>(), 3, 1e-9);
  EXPECT_NEAR(Wallet("Alice")["balance"].get<double>(), 0, 1e-9);

  const auto fixed = RunTask("/api/v1/fix", {{"name", "Alice"}});
  ASSERT_EQ(fixed["status"], "completed") << fixed.dump();
  EXPECT_EQ(fixed["data"]["total_limbo_recovered"], 0) << fixed.dump();
  EXPECT_EQ(Count("Alice", "Limbo"), 0u);
  const auto alice = Wallet("Alice");
  EXPECT_NEAR(alice["balance"].get<double>(), 0, 1e-9);
  const double put = StoredByTheLog(alice);
  EXPECT_NEAR(put, 3, 1e-9);
  EXPECT_NEAR(Wallet("Bob")["balance"].get<double>(), 3, 1e-9);
}

// A remove of three coins in batches of two whose second batch is answered
// only after the time-out: the first batch is filed, the coin of the second
// awaits the recovery. The task completes with what it did.
class PartRemove : public MainRoad {
 protected:
  PartRemove()
      : MainRoad(Road{.config = "  max_notes_to_send = 2\n  default_timeout_mult = 50\n", .wallets = {"Alice", "Bob"}}) {}
  void SetUp() override {
    MainRoad::SetUp();
    testnet::RegisterServiceCommands(*net_);
  }
};

TEST_F(PartRemove, CompletesWithItsTotalItsReceiptAndWhatAwaitsRecovery) {
  Give("Alice", 7000, 3, 0);
  const auto stored = RunTask("/api/v1/locker", {{"name", "Alice"}, {"amount", 3}, {"transmit_code", "KMN-PQRT"}});
  ASSERT_EQ(stored["status"], "completed") << stored.dump();
  auto inner = net_->HandlerOf(8, 84);
  ASSERT_TRUE(inner);
  // The batch of the last coin reaches every server only after the wallet
  // stopped waiting for it (once the remove has completed); `applied`
  // counts the servers that took it.
  auto applied = std::make_shared<std::atomic<int>>(0);
  auto release = std::make_shared<std::promise<void>>();
  net_->Register(8, 84, [inner = *inner, applied, released = release->get_future().share()](
                            testnet::ServerView s, const testnet::Request& r) {
    constexpr size_t kKey = 16, kRecord = 21;
    if (r.body.size() != kKey + kRecord) return inner(s, r);
    released.wait_for(120s);
    auto answer = inner(s, r);
    ++*applied;
    return answer;
  });

  const auto removed = RunTask("/api/v1/locker/KMN-PQRT", {{"name", "Bob"}});
  release->set_value();
  ASSERT_EQ(removed["status"], "completed") << removed.dump();
  EXPECT_EQ(removed["data"]["total"], 2.0);
  EXPECT_EQ(removed["data"]["total_awaiting_recovery"], 1.0);
  const std::string receipt = removed["data"].value("receipt_id", "");
  EXPECT_FALSE(receipt.empty());
  const auto got = LastOf(Wallet("Bob"), "GetFromLocker");
  EXPECT_EQ(got["amount"], 2.0);
  EXPECT_EQ(got["receiptid"], receipt);
  EXPECT_EQ(Coins("Bob", "Limbo").size(), 1u);

  // The recovery asks once the late batch has landed at the servers: what
  // they hold then is the wallet's.
  for (int i = 0; i < 1200 && applied->load() < testnet::kServers; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(applied->load(), testnet::kServers);
  const auto fixed = RunTask("/api/v1/fix", {{"name", "Bob"}});
  ASSERT_EQ(fixed["status"], "completed") << fixed.dump();
  EXPECT_EQ(Count("Bob", "Limbo"), 0u);
  EXPECT_EQ(Wallet("Bob")["balance"], 3.0);
}

}  // namespace
}  // namespace bd::app::testing
