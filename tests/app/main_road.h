#pragma once

// The wallet's main road through the real executable: the program in cli
// mode against the local test network, driven over HTTP as the page drives
// it, by default with a wallet "Main" and batches of three coins. The
// end-to-end suites of the other routes start on the same road with their
// own wallets and settings.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <fstream>
#include <string>
#include <vector>

#include "internal/brisel/brisel.h"
#include "tests/app/api_answers.h"
#include "tests/app/wallet_process.h"
#include "tests/support/testnet.h"
#include "tests/unpacker/coin_fixtures.h"

namespace bd::app::testing {

using namespace std::chrono_literals;
using fixtures::FixtureCoin;
using nlohmann::json;

inline constexpr uint16_t kCoinID = 6;  // the desktop edition's

// What a road starts with: the lines added to the configuration's [main]
// table and the wallets made before the first test step.
struct Road {
  std::string config = "  max_notes_to_send = 3\n";
  std::vector<std::string> wallets = {"Main"};
};

class MainRoad : public ::testing::Test {
 protected:
  MainRoad() = default;
  explicit MainRoad(Road road) : road_(std::move(road)) {}

  void SetUp() override {
    auto net = testnet::Network::Start({.echoDelay = kRoadEchoDelay});
    ASSERT_TRUE(net) << net.error().Text();
    net_ = std::move(*net);
    root_ = home_.path() / "brisel_desktop";
    WritePrivateList(root_, net_->Addresses(), road_.config);
    ASSERT_NO_FATAL_FAILURE(StartWallet());
    for (const auto& name : road_.wallets) {
      ASSERT_EQ(Post("/api/v1/wallets", json{{"name", name}}.dump())["status"], "success") << name;
    }
  }

  // Starts the program on the root folder (ending the one that runs), with
  // a kill point of its file layer when one is given (app/kill_point.h).
  void StartWallet(const std::string& killPoint = "") {
    if (wallet_) wallet_->Kill();
    std::vector<std::string> env;
    if (!killPoint.empty()) env.push_back("BD_KILL_POINT=" + killPoint);
    int port = 0;
    wallet_ = StartServing("brisel_desktop_cli", home_.path(), port, env);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port);
    client_->set_read_timeout(120s);
    if (auto res = client_->Get("/"); res && res->status == 200) return;
    FAIL() << "the API did not come up\n" << wallet_->Out() << wallet_->Err();
  }

  // Starts the wallet again with a kill point that the start-up's
  // recovery of the flights left open comes to, and waits for the kill.
  void StartUpKilledAt(const std::string& point) {
    if (wallet_) wallet_->Kill();
    int port = 0;
    wallet_ = StartServing("brisel_desktop_cli", home_.path(), port, {"BD_KILL_POINT=" + point});
    ASSERT_EQ(wallet_->Wait(60s), 128 + SIGKILL) << "the start-up's recovery never came to " << point;
  }

  static json Parse(const httplib::Result& res) { return ParseAnswer(res); }
  json Get(const std::string& path) { return Parse(client_->Get(path)); }
  json Post(const std::string& path, const std::string& body) {
    return Parse(client_->Post(path, body, "application/json"));
  }
  json Put(const std::string& path, const std::string& body) {
    return Parse(client_->Put(path, body, "application/json"));
  }
  json Delete(const std::string& path) { return Parse(client_->Delete(path)); }

  // Polls a task that a task route started, as the page does.
  json Poll(const json& started) { return PollStarted(*client_, started); }
  // Starts a task route and polls the task.
  json RunTask(const std::string& path, const json& body) { return Poll(Post(path, body.dump())); }
  json Import(const std::vector<json>& items, const std::string& wallet = "Main") {
    return RunTask("/api/v1/import", {{"name", wallet}, {"items", json(items)}});
  }
  // The coins imported as one inline stack.
  json ImportCoins(const std::vector<FixtureCoin>& coins, const std::string& wallet = "Main") {
    return Import({{{"type", "inline"}, {"data", fixtures::Base64(fixtures::CurrentFile(kCoinID, coins))}}}, wallet);
  }

  // Coins that every server holds under their numbers.
  std::vector<FixtureCoin> Seed(uint32_t firstSn, int n, uint8_t den = 1) {
    std::vector<FixtureCoin> coins;
    for (int k = 0; k < n; ++k) {
      coins.push_back(fixtures::Coin(firstSn + k, den, 3));
      EXPECT_TRUE(net_->Seed(den, coins.back().sn, coins.back().ans));
    }
    return coins;
  }
  // Seeded and imported into a wallet by the real road.
  std::vector<FixtureCoin> Give(const std::string& wallet, uint32_t firstSn, int n, uint8_t den) {
    auto coins = Seed(firstSn, n, den);
    const auto task = ImportCoins(coins, wallet);
    EXPECT_EQ(task["status"], "completed") << task.dump();
    return coins;
  }
  std::string Write(const std::string& name, const fixtures::Bytes& b) {
    const fs::path p = home_.path() / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return p.string();
  }

  fs::path Folder(const std::string& wallet, const char* folder) const { return root_ / "Wallets" / wallet / folder; }
  fs::path Folder(const char* folder) const { return Folder("Main", folder); }
  // The coins of a wallet's folder, read from their files by the layout
  // (coin files end in ".bin"; "Limbo" holds the records of flights too).
  std::vector<FixtureCoin> Coins(const std::string& wallet, const char* folder) const {
    std::vector<FixtureCoin> all;
    for (const auto& e : fs::directory_iterator(Folder(wallet, folder))) {
      if (e.path().extension() != ".bin") continue;
      const std::string text = ReadFile(e.path());
      auto coins = fixtures::ParseCurrentFile(fixtures::Bytes(text.begin(), text.end()));
      EXPECT_TRUE(coins) << e.path();
      if (coins) all.insert(all.end(), coins->begin(), coins->end());
    }
    return all;
  }
  std::vector<FixtureCoin> Coins(const char* folder) const { return Coins("Main", folder); }
  // The coin files in a wallet's folder (the record of a flight beside
  // the copies in "Limbo" is none).
  size_t Count(const std::string& wallet, const char* folder) const {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(Folder(wallet, folder))) {
      n += e.is_regular_file() && !e.path().filename().string().starts_with("flight-");
    }
    return n;
  }
  std::string Held(int server, const FixtureCoin& c) const {
    auto n = net_->LedgerOf(server).Get(c.denomination, c.sn);
    return n ? testnet::NumberToHex(*n) : "";
  }
  // In "Bank" under the numbers the servers hold now, none of them old.
  void ExpectInBank(const std::vector<FixtureCoin>& coins) {
    const auto bank = Coins("Bank");
    for (const auto& want : coins) {
      auto it = std::find_if(bank.begin(), bank.end(), [&](const auto& c) { return c.sn == want.sn; });
      ASSERT_NE(it, bank.end()) << want.sn;
      for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(it->ans[i], Held(i, want)) << want.sn << " at " << i;
        EXPECT_NE(it->ans[i], want.ans[i]) << want.sn << " at " << i;
      }
    }
  }
  // The wallet's record as the wallet route gives it.
  json Wallet(const std::string& name) {
    const auto w = Get("/api/v1/wallets/" + name);
    EXPECT_EQ(w["status"], "success") << w.dump();
    return w["payload"];
  }
  json Transactions(const std::string& wallet = "Main") { return Wallet(wallet)["transactions"]; }
  json LastTransaction() { return Transactions().back(); }

  // What the program said, for a failure seen only on a loaded machine.
  void TearDown() override {
    if (!HasFailure()) return;
    if (wallet_) std::cerr << "=== OUT\n" << wallet_->Out() << "=== ERR\n" << wallet_->Err();
  }
  Road road_;
  TempDir home_;
  fs::path root_;
  std::unique_ptr<testnet::Network> net_;
  std::unique_ptr<Process> wallet_;
  std::unique_ptr<httplib::Client> client_;
};

inline json FileItem(const std::string& path) { return {{"type", "file"}, {"data", path}}; }
inline json InlineItem(const fixtures::Bytes& b) { return {{"type", "inline"}, {"data", fixtures::Base64(b)}}; }

}  // namespace bd::app::testing
