// End-to-end tests of the wallet operations that move an amount or copy a
// wallet: export, backup, transfer and join, through the real executable in
// cli mode against the local test network with its change commands.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <fstream>

#include "internal/brisel/brisel.h"
#include "internal/unpacker/zip_archive.h"
#include "tests/app/task_poll.h"
#include "tests/app/wallet_process.h"
#include "tests/support/service_commands.h"
#include "tests/support/testnet.h"
#include "tests/unpacker/coin_fixtures.h"

namespace bd::app::testing {

namespace {

using namespace std::chrono_literals;
using fixtures::FixtureCoin;
using nlohmann::json;

constexpr uint16_t kCoinID = 6;  // the desktop edition's
constexpr uint8_t kGroupChange = 9;
constexpr uint8_t kBreakCommand = 92;

class WalletOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    auto net = testnet::Network::Start({.echoDelay = 40ms});
    ASSERT_TRUE(net) << net.error().Text();
    net_ = std::move(*net);
    testnet::RegisterServiceCommands(*net_);
    root_ = home_.path() / "brisel_desktop";
    out_ = home_.path() / "out";
    fs::create_directories(out_);
    WritePrivateList(root_, net_->Addresses(), "  max_notes_to_send = 30\n");
    int port = 0;
    wallet_ = StartServing("brisel_desktop_cli", home_.path(), port);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port);
    client_->set_read_timeout(30s);
    auto res = client_->Get("/");
    ASSERT_TRUE(res && res->status == 200) << wallet_->Out() << wallet_->Err();
    ASSERT_EQ(Post("/api/v1/wallets", R"({"name":"Main"})")["status"], "success");
  }
  void TearDown() override {
    if (HasFailure() && wallet_) std::cerr << "=== OUT\n" << wallet_->Out() << "=== ERR\n" << wallet_->Err();
  }

  json Parse(const httplib::Result& res) {
    EXPECT_TRUE(res);
    if (!res) return {};
    return json::parse(res->body, nullptr, false);
  }
  json Get(const std::string& path) { return Parse(client_->Get(path)); }
  json Post(const std::string& path, const std::string& body) {
    return Parse(client_->Post(path, body, "application/json"));
  }
  json RunTask(const std::string& path, const json& body) {
    const auto started = Post(path, body.dump());
    EXPECT_EQ(started["status"], "success") << started.dump();
    return PollTask([this](const std::string& path) { return Get(path); }, started["payload"].value("id", ""));
  }
  // Coins that every server knows, imported into a wallet by the real road.
  std::vector<FixtureCoin> Import(const std::string& wallet, uint32_t firstSn, int n, uint8_t den) {
    std::vector<FixtureCoin> coins;
    for (int k = 0; k < n; ++k) {
      coins.push_back(fixtures::Coin(firstSn + k, den, 3));
      EXPECT_TRUE(net_->Seed(den, coins.back().sn, coins.back().ans));
    }
    const auto task = RunTask("/api/v1/import", {{"name", wallet},
                                                 {"items", {{{"type", "inline"},
                                                             {"data", fixtures::Base64(fixtures::CurrentFile(
                                                                          kCoinID, coins))}}}}});
    EXPECT_EQ(task["status"], "completed") << task.dump();
    return coins;
  }
  fs::path Folder(const std::string& wallet, const char* folder) const { return root_ / "Wallets" / wallet / folder; }
  std::vector<FixtureCoin> Coins(const std::string& wallet, const char* folder) const {
    std::vector<FixtureCoin> all;
    for (const auto& e : fs::directory_iterator(Folder(wallet, folder))) {
      const std::string text = ReadFile(e.path());
      auto coins = fixtures::ParseCurrentFile(fixtures::Bytes(text.begin(), text.end()));
      EXPECT_TRUE(coins) << e.path();
      if (coins) all.insert(all.end(), coins->begin(), coins->end());
    }
    return all;
  }
  size_t Count(const std::string& wallet, const char* folder) const {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(Folder(wallet, folder))) n += e.is_regular_file();
    return n;
  }
  // Every server holds the coin under the numbers it carries.
  void ExpectKnown(const FixtureCoin& c) {
    for (int i = 0; i < 25; ++i) {
      auto n = net_->LedgerOf(i).Get(c.denomination, c.sn);
      ASSERT_TRUE(n) << c.sn << " at " << i;
      EXPECT_EQ(testnet::NumberToHex(*n), c.ans[i]) << c.sn << " at " << i;
    }
  }
  json Wallet(const std::string& name) { return Get("/api/v1/wallets/" + name)["payload"]; }

  TempDir home_;
  fs::path root_;
  fs::path out_;
  std::unique_ptr<testnet::Network> net_;
  std::unique_ptr<Process> wallet_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(WalletOperations, ExportAsBinAndAsZip) {
  Import("Main", 100, 3, 1);
  const json bin = {{"name", "Main"}, {"amount", 10}, {"tag", "a/b.c"}, {"type", "bin"}, {"folder", out_.string()}};
  const auto task = RunTask("/api/v1/export", bin);
  ASSERT_EQ(task["status"], "completed") << task.dump();
  EXPECT_TRUE(task["data"].is_null());
  EXPECT_EQ(task["progress"], 100);
  const fs::path file = out_ / "10.00000000.Brisel.a-b-c.bin";
  const std::string bytes = ReadFile(file);
  auto exported = fixtures::ParseCurrentFile(fixtures::Bytes(bytes.begin(), bytes.end()));
  ASSERT_TRUE(exported);
  ASSERT_EQ(exported->size(), 1u);
  ExpectKnown(exported->front());
  EXPECT_EQ(Count("Main", "Sent"), 1u);
  EXPECT_EQ(Count("Main", "Bank"), 2u);
  const auto t = Wallet("Main")["transactions"].back();
  EXPECT_EQ(t["type"], "Export");
  EXPECT_EQ(t["from"], "out");
  EXPECT_EQ(t["negative"], true);

  // The same name again is refused and nothing moves.
  const auto again = RunTask("/api/v1/export", bin);
  ASSERT_EQ(again["status"], "error");
  EXPECT_EQ(again["data"]["code"], 4097);
  EXPECT_EQ(Count("Main", "Bank"), 2u);

  json zip = bin;
  zip["type"] = "zip";
  zip["amount"] = 20;
  const auto zipped = RunTask("/api/v1/export", zip);
  ASSERT_EQ(zipped["status"], "completed") << zipped.dump();
  const std::string archive = ReadFile(out_ / "20.00000000.Brisel.a-b-c.zip");
  auto members = unpacker::ZipArchive::Open({reinterpret_cast<const uint8_t*>(archive.data()), archive.size()});
  ASSERT_TRUE(members);
  ASSERT_EQ(members->Count(), 2u);
  EXPECT_NE(members->Name(0).find(".zipped.bin"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(Folder("Main", "Bank")));
  EXPECT_EQ(Count("Main", "Sent"), 3u);
}

TEST_F(WalletOperations, AnExportThatNeedsChangeBreaksACoinAtTheServers) {
  Import("Main", 200, 1, 1);  // one coin of 10
  const auto task = RunTask("/api/v1/export", {{"name", "Main"},
                                               {"amount", 5},
                                               {"tag", "five"},
                                               {"type", "bin"},
                                               {"folder", out_.string()}});
  ASSERT_EQ(task["status"], "completed") << task.dump();
  const std::string bytes = ReadFile(out_ / "5.00000000.Brisel.five.bin");
  auto exported = fixtures::ParseCurrentFile(fixtures::Bytes(bytes.begin(), bytes.end()));
  ASSERT_TRUE(exported);
  ASSERT_EQ(exported->size(), 5u);
  for (const auto& c : *exported) {
    EXPECT_EQ(c.denomination, 0);
    ExpectKnown(c);
  }
  const auto bank = Coins("Main", "Bank");
  ASSERT_EQ(bank.size(), 5u);
  for (const auto& c : bank) ExpectKnown(c);
  EXPECT_EQ(Count("Main", "Sent"), 6u);  // the broken coin and the five exported
  EXPECT_EQ(Wallet("Main")["balance"], 5.0);
}

TEST_F(WalletOperations, ABreakBelowQuorumKeepsWhatTheServersIssued) {
  Import("Main", 300, 1, 1);
  net_->Register(kGroupChange, kBreakCommand, [](testnet::ServerView s, const testnet::Request&) {
    return testnet::Answer{s.index < 12 ? testnet::kStatusSuccess : testnet::kStatusInvalidCommand, {}};
  });
  const auto task = RunTask("/api/v1/export", {{"name", "Main"},
                                               {"amount", 5},
                                               {"type", "bin"},
                                               {"folder", out_.string()}});
  ASSERT_EQ(task["status"], "error") << task.dump();
  EXPECT_EQ(task["data"]["code"], 4150);
  EXPECT_EQ(Count("Main", "Bank"), 1u);
  EXPECT_EQ(Count("Main", "Limbo"), 10u);
  EXPECT_TRUE(fs::is_empty(out_));
}

TEST_F(WalletOperations, BackupWritesEveryCoinIntoOneZip) {
  const auto coins = Import("Main", 400, 2, 1);
  const auto task = RunTask("/api/v1/backup", {{"name", "Main"}, {"folder", out_.string()}, {"tag", "Home"}});
  ASSERT_EQ(task["status"], "completed") << task.dump();
  EXPECT_EQ(task["data"]["TotalCoins"], 2000000000);
  const fs::path file = task["data"]["FileName"].get<std::string>();
  EXPECT_EQ(file.parent_path(), out_);
  EXPECT_TRUE(file.filename().string().starts_with("2000000000.Backup.Home.")) << file;
  const std::string archive = ReadFile(file);
  auto zip = unpacker::ZipArchive::Open({reinterpret_cast<const uint8_t*>(archive.data()), archive.size()});
  ASSERT_TRUE(zip);
  ASSERT_EQ(zip->Count(), 2u);
  EXPECT_NE(zip->Name(0).find(".backup.bin"), std::string::npos);
  EXPECT_EQ(Count("Main", "Bank"), 2u);
  EXPECT_LE(task["progress"].get<double>(), 100.0);
}

TEST_F(WalletOperations, TransferBothWaysAndItsRefusals) {
  ASSERT_EQ(Post("/api/v1/wallets", R"({"name":"Other"})")["status"], "success");
  Import("Main", 500, 3, 1);
  auto out = RunTask("/api/v1/transfer", {{"srcname", "Main"}, {"dstname", "Other"}, {"amount", 20}, {"tag", "t"}});
  ASSERT_EQ(out["status"], "completed") << out.dump();
  EXPECT_EQ(out["data"]["amount"], 2000000000);
  EXPECT_EQ(Count("Other", "Bank"), 2u);
  EXPECT_EQ(Wallet("Other")["balance"], 20.0);
  auto back = RunTask("/api/v1/transfer", {{"srcname", "Other"}, {"dstname", "Main"}, {"amount", 10}});
  ASSERT_EQ(back["status"], "completed") << back.dump();
  EXPECT_EQ(Wallet("Main")["balance"], 20.0);
  EXPECT_EQ(Wallet("Other")["balance"], 10.0);
  const auto tin = Wallet("Main")["transactions"].back();
  const auto tout = Wallet("Other")["transactions"].back();
  EXPECT_EQ(tin["type"], "Transfer.In");
  EXPECT_EQ(tout["type"], "Transfer.Out");
  EXPECT_EQ(tin["receiptid"], tout["receiptid"]);

  // Refused in the task, nothing moved.
  ASSERT_EQ(Post("/api/v1/wallets", R"({"name":"@a-b"})")["status"], "success");
  struct Case {
    const char* name;
    json body;
    int code;
  };
  const Case cases[] = {
      {"the same wallet", {{"srcname", "Main"}, {"dstname", "Main"}, {"amount", 10}}, 4121},
      {"a collection", {{"srcname", "Main"}, {"dstname", "@a-b"}, {"amount", 10}}, 4211},
      {"more than the balance", {{"srcname", "Main"}, {"dstname", "Other"}, {"amount", 1000}}, 4135},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto task = RunTask("/api/v1/transfer", c.body);
    ASSERT_EQ(task["status"], "error") << task.dump();
    EXPECT_EQ(task["data"]["code"], c.code) << task.dump();
  }
  EXPECT_EQ(Wallet("Main")["balance"], 20.0);
}

TEST_F(WalletOperations, RequestsThatAreRefusedStartNoTask) {
  struct Case {
    const char* path;
    json body;
    std::string message;
  };
  const Case cases[] = {
      {"/api/v1/transfer", {{"srcname", "Main"}, {"dstname", "Other"}, {"amount", -1}},
       "Validation error. amount: must be a valid amount."},
      {"/api/v1/transfer", {{"srcname", "Main"}, {"dstname", "Other"}, {"amount", 0}},
       "Validation error. amount: cannot be blank."},
      {"/api/v1/transfer", {{"srcname", "Main"}, {"dstname", "Other"}, {"amount", 1e7}},
       "Validation error. amount: must be a valid amount."},
      {"/api/v1/export", {{"name", "Main"}, {"amount", 1}, {"folder", "/tmp"}}, "Validation error. type: cannot be blank."},
      {"/api/v1/export", {{"name", "Main"}, {"amount", 1}, {"type", "png"}, {"folder", "/tmp"}},
       "Validation error. type: must be a valid value."},
      {"/api/v1/export", {{"name", "Main"}, {"amount", 1e-9}, {"type", "bin"}, {"folder", "/tmp"}},
       "Validation error. amount: must be no less than 1e-08."},
      {"/api/v1/backup", {{"name", "Main"}}, "Validation error. folder: cannot be blank."},
      {"/api/v1/join", {{"name", ""}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    const auto j = Post(c.path, c.body.dump());
    EXPECT_EQ(j["status"], "error") << j.dump();
    EXPECT_EQ(j["payload"]["code"], 4121) << j.dump();
    if (!c.message.empty()) {
      EXPECT_EQ(j["payload"]["message"], c.message);
    }
  }
}

TEST_F(WalletOperations, JoinTurnsTenSmallCoinsIntoOne) {
  Import("Main", 600, 21, 0);
  const auto task = RunTask("/api/v1/join", {{"name", "Main"}});
  ASSERT_EQ(task["status"], "completed") << task.dump();
  EXPECT_EQ(task["data"], "OK");
  const auto w = Wallet("Main");
  EXPECT_EQ(w["denominations"]["0"], 11);
  EXPECT_EQ(w["denominations"]["1"], 1);
  EXPECT_EQ(w["balance"], 21.0);
  for (const auto& c : Coins("Main", "Bank")) ExpectKnown(c);
}

}  // namespace
}  // namespace bd::app::testing
