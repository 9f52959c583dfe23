// End-to-end tests of the wallet's main road, from a coin file to coins in
// "Bank": the real executable in cli mode against the local test network,
// driven over HTTP as the page drives it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <csignal>
#include <fstream>
#include <regex>

#include "internal/brisel/brisel.h"
#include "tests/app/main_road.h"
#include "tests/app/wallet_process.h"
#include "tests/support/testnet.h"
#include "tests/unpacker/coin_fixtures.h"

namespace bd::app::testing {

namespace {

using namespace std::chrono_literals;
using fixtures::FixtureCoin;
using nlohmann::json;

TEST_F(MainRoad, AStackInTwoBatchesLandsInBankWithItsReceipt) {
  const auto coins = Seed(1000, 5);
  const std::string file = Write("five.stack", fixtures::CurrentFile(kCoinID, coins));
  net_->ResetCounters();
  const auto task = RunTask("/api/v1/import", {{"name", "Main"}, {"items", {FileItem(file)}}, {"tag", "gift/2024"}});
  ASSERT_EQ(task["status"], "completed") << task.dump();
  EXPECT_EQ(task["progress"], 100);
  const auto& result = task["data"]["pown_results"];
  EXPECT_EQ(result["total"], 50.0);
  EXPECT_EQ(result["authentic"], 50.0);
  EXPECT_EQ(result["coins"].size(), 5u);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(net_->Requests(i), 2) << "batches of 3 and 2 at server " << i;
  ExpectInBank(coins);
  EXPECT_TRUE(fs::is_empty(Folder("Suspect")));
  EXPECT_FALSE(fs::exists(file));

  const std::string rid = task["data"]["receipt_id"];
  ASSERT_TRUE(std::regex_match(rid, std::regex("[0-9a-f]{32}"))) << rid;
  const auto t = LastTransaction();
  EXPECT_EQ(t["type"], "Import");
  EXPECT_EQ(t["message"], "gift-2024");
  EXPECT_EQ(t["receiptid"], rid);
  EXPECT_EQ(t["amount"], 50.0);
  const auto receipt = Get("/api/v1/transactions/Main/" + rid)["payload"];
  EXPECT_EQ(receipt["total_coins"], 5);
  EXPECT_EQ(receipt["total_authentic"], 5);
  const auto wallet = Get("/api/v1/wallets/Main")["payload"];
  EXPECT_EQ(wallet["balance"], 50.0);
  EXPECT_EQ(wallet["denominations"]["1"], 5);
}

TEST_F(MainRoad, DuplicatesInOneRequestAreImportedOnce) {
  const auto coins = Seed(2000, 2);
  const auto stack = fixtures::CurrentFile(kCoinID, coins);
  const auto task = Import(
      {InlineItem(stack), InlineItem(stack), FileItem(Write("one.bin", fixtures::CurrentFile(kCoinID, {coins[1]})))});
  ASSERT_EQ(task["status"], "completed") << task.dump();
  const auto& result = task["data"]["pown_results"];
  EXPECT_EQ(result["authentic"], 20.0);
  EXPECT_EQ(result["counterfeit"], 0.0);
  EXPECT_EQ(result["already_exists"], 30.0);
  ExpectInBank(coins);
  EXPECT_EQ(Coins("Bank").size(), 2u);
}

TEST_F(MainRoad, ServersDownGiveLimboAndABlockedBatchComesBackAsLeftovers) {
  // Twelve servers down: 13 passes are too few to trust the coins.
  const auto first = Seed(3000, 2);
  testnet::Faults down;
  down.refuse = true;
  for (int i = 0; i < 12; ++i) net_->SetFaults(i, down);
  const auto limbo = Import({InlineItem(fixtures::CurrentFile(kCoinID, first))});
  ASSERT_EQ(limbo["status"], "completed") << limbo.dump();
  EXPECT_EQ(limbo["data"]["pown_results"]["limbo"], 20.0);
  EXPECT_EQ(Coins("Limbo").size(), 2u);
  EXPECT_EQ(LastTransaction()["amount"], 0.0);
  net_->ClearFaults();

  // Servers back; a file in the way of one coin's name in "Bank" keeps its
  // batch (the second, of one coin) in "Suspect".
  const auto coins = Seed(4000, 4);
  brisel::Brisel named = brisel::NewFromData(kCoinID, 1, 4003, "");
  ASSERT_TRUE(named.SetPownString(std::string(25, 'p')));
  const fs::path blocker = Folder("Bank") / named.GetIntName();
  std::ofstream(blocker) << "in the way";
  const auto blocked = Import({InlineItem(fixtures::CurrentFile(kCoinID, coins))});
  ASSERT_EQ(blocked["status"], "completed") << blocked.dump();
  // Every coin passed; the batch that could not be filed is counted as
  // unknown beside its grade.
  EXPECT_EQ(blocked["data"]["pown_results"]["authentic"], 40.0);
  EXPECT_EQ(blocked["data"]["pown_results"]["unknown"], 10.0);
  const auto left = Get("/api/v1/wallets/Main/leftovers")["payload"];
  EXPECT_EQ(left["amount_stats"], json({{"Suspect", 10.0}}));
  // It waits there under the numbers the servers took for it.
  const auto waiting = Coins("Suspect");
  ASSERT_EQ(waiting.size(), 1u);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(waiting[0].ans[i], Held(i, coins[3])) << i;

  fs::remove(blocker);
  const auto again = Import({json{{"type", "suspect"}}});
  ASSERT_EQ(again["status"], "completed") << again.dump();
  EXPECT_EQ(again["data"]["pown_results"]["authentic"], 10.0);
  EXPECT_EQ(again["data"]["pown_results"]["counterfeit"], 0.0);
  ExpectInBank(coins);
  EXPECT_TRUE(fs::is_empty(Folder("Suspect")));
  const auto t = LastTransaction();
  EXPECT_EQ(t["message"], "Leftovers in Suspect");
  EXPECT_EQ(t["from"], "Leftovers");
  EXPECT_EQ(t["receiptid"], again["data"]["receipt_id"]);
  EXPECT_EQ(Get("/api/v1/wallets/Main/leftovers")["payload"]["amount_stats"], json({{"Suspect", 0.0}}));
}

TEST_F(MainRoad, DetectAndUnpackLookWithoutTakingIn) {
  const auto coins = Seed(5000, 2, 0);
  const std::string file =
      Write("look.zip", fixtures::Zip({fixtures::Member{"c.bin", fixtures::CurrentFile(kCoinID, coins), true}}));
  const auto task = RunTask("/api/v1/detect", {{"fix", true}, {"items", {{{"data", file}}}}});
  ASSERT_EQ(task["status"], "completed") << task.dump();
  EXPECT_EQ(task["data"]["result"]["authentic"], 200000000);
  EXPECT_TRUE(fs::exists(file));
  for (int i = 0; i < 25; ++i) EXPECT_EQ(Held(i, coins[0]), coins[0].ans[i]);

  const auto unpacked =
      Post("/api/v1/unpack", json{{"data", fixtures::Base64(fixtures::CurrentFile(kCoinID, coins))}}.dump());
  ASSERT_EQ(unpacked["status"], "success") << unpacked.dump();
  EXPECT_EQ(unpacked["payload"].size(), 2u);
  EXPECT_EQ(unpacked["payload"][1]["sn"], 5001);
}

TEST_F(MainRoad, WalletRoutesAndTheirErrors) {
  struct Case {
    std::string method, path, body;
    int code;
    std::string message;
  };
  std::ofstream(Folder("Bank") / brisel::NewFromData(kCoinID, 0, 77, "").GetIntName()) << "a coin";
  fs::remove_all(root_ / "Wallets" / "Main" / "Suspect");
  ASSERT_EQ(Post("/api/v1/wallets", R"({"name":"Other"})")["status"], "success");
  const Case cases[] = {
      {"POST", "/api/v1/wallets", R"({"name":"Main"})", 4114, "Wallet already exists"},
      {"POST", "/api/v1/wallets", R"({"name":"New","password":"abc"})", 4121,
       "Validation error. password: the length must be between 4 and 64."},
      {"POST", "/api/v1/wallets", R"({"name":"a:b"})", 4121, "Validation error. name: must be in a valid format."},
      {"POST", "/api/v1/wallets", R"({"name":"x\\y"})", 4121, "Validation error. name: must be in a valid format."},
      {"POST", "/api/v1/wallets", "{", 4110, "Failed to parse Input JSON"},
      {"GET", "/api/v1/wallets/Nope", "", 4115, "Wallet not found"},
      {"GET", "/api/v1/wallets/a%3Ab", "", 4121, "Validation error. Name: must be in a valid format."},
      {"DELETE", "/api/v1/wallets/Main", "", 4116, "Wallet not empty"},
      {"PUT", "/api/v1/wallets/Main", R"({"new_name":"Other"})", 4200, ""},
      {"PUT", "/api/v1/wallets/Main", R"({"new_name":".."})", 4121,
       "Validation error. NewName: must be in a valid format."},
      {"GET", "/api/v1/wallets/Main/leftovers", "", 4096,
       "Directory " + (root_ / "Wallets" / "Main" / "Suspect").string() + " not found"},
      {"GET", "/api/v1/transactions/Main/123", "", 4121, "Validation error. guid: must be in a valid format."},
      {"GET", "/api/v1/transactions/Main/" + std::string(32, 'a'), "", 4197,
       "Receipt " + std::string(32, 'a') + " does not exist for wallet Main"},
      {"DELETE", "/api/v1/transactions/Nope", "", 4115, "Wallet not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
    const json j = c.method == "GET"    ? Get(c.path)
                   : c.method == "POST" ? Post(c.path, c.body)
                   : c.method == "PUT"  ? Put(c.path, c.body)
                                        : Delete(c.path);
    EXPECT_EQ(j["status"], "error") << j.dump();
    EXPECT_EQ(j["payload"]["code"], c.code) << j.dump();
    if (!c.message.empty()) {
      EXPECT_EQ(j["payload"]["message"], c.message);
    }
  }
  EXPECT_TRUE(fs::exists(root_ / "Wallets" / "Other" / "Bank"));

  const auto list = Get("/api/v1/wallets")["payload"];
  std::vector<std::string> names;
  for (const auto& w : list) names.push_back(w["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Default", "Main", "Other"}));
  for (int k = 0; k < 2; ++k) EXPECT_EQ(Delete("/api/v1/transactions/Main")["status"], "success");
  EXPECT_EQ(Put("/api/v1/wallets/Other", R"({"new_name":"Renamed"})")["status"], "success");
  EXPECT_EQ(Delete("/api/v1/wallets/Renamed")["status"], "success");
  EXPECT_FALSE(fs::exists(root_ / "Wallets" / "Renamed"));
}

// What `make run` offers a newcomer: the standalone network seeds a demo
// set and writes its stack, which the real program then imports whole.
TEST(DemoRoad, TheDemoStackImportsInFull) {
  TempDir home;
  const fs::path stack = home.path() / "demo.stack";
  Process net(Exe{BRISEL_TESTNET}, {"-demo", stack.string()});
  std::string list;
  for (int i = 0; i < 600 && list.empty(); ++i) {
    const std::string out = net.Out();
    if (out.ends_with("\n")) list = LastLine(out);
    if (list.empty()) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(list.starts_with("private_kolvas = [")) << net.Out() << net.Err();
  ASSERT_EQ(fs::file_size(stack), 32u + 6 * 407) << "six coins";
  EXPECT_EQ(fs::status(stack).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path root = home.path() / "brisel_desktop";
  fs::create_directories(root);
  std::ofstream(root / "config.toml") << "[main]\n  use_local_kolvas = true\n  " << list << "\n";
  int port = 0;
  const auto wallet = StartServing("brisel_desktop_cli", home.path(), port);
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(120s);
  // The line the demo prints: the wallet "Default" takes the stack.
  const json body = {{"name", "Default"}, {"items", {{{"type", "file"}, {"data", stack.string()}}}}};
  auto started = client.Post("/api/v1/import", body.dump(), "application/json");
  ASSERT_TRUE(started);
  const std::string id = json::parse(started->body)["payload"].value("id", "");
  json task;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  do {
    std::this_thread::sleep_for(20ms);
    auto res = client.Get("/api/v1/tasks/" + id);
    ASSERT_TRUE(res);
    task = json::parse(res->body)["payload"];
  } while (task["status"] == "running" && std::chrono::steady_clock::now() < deadline);
  ASSERT_EQ(task["status"], "completed") << task.dump();
  EXPECT_EQ(task["data"]["pown_results"]["authentic"], 123.0);
  auto w = client.Get("/api/v1/wallets/Default");
  ASSERT_TRUE(w);
  EXPECT_EQ(json::parse(w->body)["payload"]["balance"], 123.0);
}

// A crash of the real program (SIGKILL at a point of its file layer) while
// it imports or files coins, then a restart on the same root folder: the
// next leftover import files every coin, each once, under the numbers the
// servers hold.
struct Crash {
  const char* name;
  const char* killPoint;
  bool fromLeftovers;  // killed in a leftover run rather than in the import
};

class CrashRoad : public MainRoad, public ::testing::WithParamInterface<Crash> {
 protected:
  // The names of the coin files of a folder (temporary names left out).
  std::vector<std::string> CoinNames(const char* folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Folder(folder))) {
      const std::string n = e.path().filename().string();
      if (!n.starts_with(".")) names.push_back(n);
    }
    return names;
  }
  // What is left under temporary names in the wallet's folders, and in
  // "Trash" under any name that held one.
  std::vector<std::string> Temporaries() const {
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(root_ / "Wallets" / "Main")) {
      const std::string n = e.path().filename().string();
      if (n.find(".tmp-") != std::string::npos) left.push_back(e.path().string());
    }
    return left;
  }
};

TEST_P(CrashRoad, TheNextLeftoverImportFilesEveryCoin) {
  const auto coins = Seed(6000, 5);
  ASSERT_NO_FATAL_FAILURE(StartWallet(GetParam().killPoint));
  json body = {{"name", "Main"}, {"items", {FileItem(Write("five.stack", fixtures::CurrentFile(kCoinID, coins)))}}};
  if (GetParam().fromLeftovers) {
    // Leftovers without proposals (files of 439 bytes): the run makes fresh
    // ones, which the servers take during its pown.
    for (const auto& fc : coins) {
      const auto one = fixtures::CurrentFile(kCoinID, {fc});
      std::ofstream(Folder("Suspect") / brisel::NewFromData(kCoinID, fc.denomination, fc.sn, "").GetIntName(),
                    std::ios::binary)
          .write(reinterpret_cast<const char*>(one.data()), static_cast<std::streamsize>(one.size()));
    }
    body = {{"name", "Main"}, {"items", {{{"type", "suspect"}}}}};
  }
  const auto started = Post("/api/v1/import", body.dump());
  ASSERT_EQ(started["status"], "success") << started.dump();
  ASSERT_EQ(wallet_->Wait(60s), 128 + SIGKILL) << "not killed at " << GetParam().killPoint;

  ASSERT_NO_FATAL_FAILURE(StartWallet());
  EXPECT_EQ(Temporaries(), std::vector<std::string>{}) << "none outlives the start-up";
  const auto task = Import({json{{"type", "suspect"}}});
  ASSERT_EQ(task["status"], "completed") << task.dump();
  ExpectInBank(coins);
  EXPECT_EQ(CoinNames("Bank").size(), coins.size()) << "each coin once";
  EXPECT_TRUE(CoinNames("Suspect").empty());
  EXPECT_TRUE(CoinNames("Counterfeit").empty()) << "no copy powned again with numbers the servers no longer hold";
  EXPECT_EQ(Get("/api/v1/wallets/Main")["payload"]["balance"], 50.0);
  const auto again = Import({json{{"type", "suspect"}}});
  EXPECT_EQ(again["data"]["pown_results"], nullptr) << "nothing left for a later run";
}

INSTANTIATE_TEST_SUITE_P(
    Kills, CrashRoad,
    ::testing::Values(
        // Its first batch's files in "Bank", their copies in "Suspect" not
        // yet removed.
        Crash{"FilingBeforeSuspectGoes", "remove:/Suspect/:1", false},
        // Its first batch's new files written but not yet under their names.
        Crash{"FilingBeforeTheNamesAreTaken", "rename:/Bank/:2", false},
        // After the leftover run's pown, as its first batch is filed.
        Crash{"LeftoverFilingStarts", "create:/Bank/:1", true},
        Crash{"LeftoverFilingBeforeSuspectGoes", "remove:/Suspect/:2", true}),
    [](const ::testing::TestParamInfo<Crash>& info) { return std::string(info.param.name); });

// Killed while the import writes the coins' files into "Suspect": files
// under temporary names are left, flushed, some or all of them. The
// restart finishes them into "Suspect", never into "Trash", and the next
// leftover import files every coin.
class TemporaryFilesRoad : public CrashRoad {};

TEST_P(TemporaryFilesRoad, TheRestartFinishesThemAndTheLeftoverImportFilesEveryCoin) {
  const auto coins = Seed(6100, 5);
  ASSERT_NO_FATAL_FAILURE(StartWallet(GetParam().killPoint));
  const json body = {{"name", "Main"},
                     {"items", {FileItem(Write("five.stack", fixtures::CurrentFile(kCoinID, coins)))}}};
  const auto started = Post("/api/v1/import", body.dump());
  ASSERT_EQ(started["status"], "success") << started.dump();
  ASSERT_EQ(wallet_->Wait(60s), 128 + SIGKILL) << "not killed at " << GetParam().killPoint;
  ASSERT_FALSE(Temporaries().empty()) << "the kill left files under temporary names";

  ASSERT_NO_FATAL_FAILURE(StartWallet());
  EXPECT_EQ(Temporaries(), std::vector<std::string>{});
  EXPECT_EQ(CoinNames("Suspect").size(), coins.size());
  const auto task = Import({json{{"type", "suspect"}}});
  ASSERT_EQ(task["status"], "completed") << task.dump();
  ExpectInBank(coins);
  EXPECT_EQ(CoinNames("Bank").size(), coins.size());
  EXPECT_EQ(Count("Main", "Trash"), 0u) << "no coin set aside";
  EXPECT_EQ(Temporaries(), std::vector<std::string>{});
  EXPECT_EQ(Get("/api/v1/wallets/Main")["payload"]["balance"], 50.0);
}

INSTANTIATE_TEST_SUITE_P(
    Kills, TemporaryFilesRoad,
    ::testing::Values(
        // Every coin's file written and flushed, none under its name.
        Crash{"NoneNamed", "rename:/Suspect/:1", false},
        // Three under their names, two not.
        Crash{"TwoNotNamed", "rename:/Suspect/:4", false}),
    [](const ::testing::TestParamInfo<Crash>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bd::app::testing
