// End-to-end tests of the lockers: the real executable in cli mode against
// the local test network, one wallet storing coins under a transmit code and
// another taking them out, driven over HTTP as the page drives it.
#include <regex>
#include <thread>

#include "tests/app/main_road.h"
#include "tests/support/service_commands.h"

namespace bd::app::testing {

namespace {

class LockerRoad : public MainRoad {
 protected:
  LockerRoad() : MainRoad(Road{.config = "", .wallets = {"Alice", "Bob"}}) {}
  void SetUp() override {
    MainRoad::SetUp();
    testnet::RegisterServiceCommands(*net_);
  }

  static json LastOf(const json& wallet, const std::string& type) {
    const auto& list = wallet["transactions"];
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      if ((*it)["type"] == type) return *it;
    }
    return json();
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
  EXPECT_EQ(Count("Alice", "Limbo"), 1u);
  EXPECT_EQ(LastOf(Wallet("Alice"), "PutToLocker")["amount"], 0.0);
}

TEST_F(LockerRoad, ASecondStoreWhileOneRunsIsRefused) {
  Give("Alice", 5000, 2, 0);
  // Every answer of the store comes late, so the first store is still
  // storing when the second arrives.
  auto inner = net_->HandlerOf(8, 82);
  ASSERT_TRUE(inner);
  net_->Register(8, 82, [inner = *inner](testnet::ServerView s, const testnet::Request& r) {
    std::this_thread::sleep_for(1500ms);
    return inner(s, r);
  });
  const auto first = Post("/api/v1/locker", json{{"name", "Alice"}, {"amount", 1}}.dump());
  const std::string id = first["payload"].value("id", "");
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline &&
         Get("/api/v1/tasks/" + id)["payload"]["message"] != "Storing Coins") {
    std::this_thread::sleep_for(10ms);
  }
  const auto second = RunTask("/api/v1/locker", {{"name", "Alice"}, {"amount", 1}});
  EXPECT_EQ(second["status"], "error");
  EXPECT_EQ(second["data"]["code"], 4100);
  EXPECT_EQ(second["data"]["message"],
            "We can't do this operation now. Another task is running. Please wait unitl it finishes and try again");
  const auto done = Poll(first);
  EXPECT_EQ(done["status"], "completed") << done.dump();
  const auto third = RunTask("/api/v1/locker", {{"name", "Alice"}, {"amount", 1}});
  EXPECT_EQ(third["status"], "completed") << "the flag was given back: " << third.dump();
}

}  // namespace
}  // namespace bd::app::testing
