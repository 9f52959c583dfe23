// End-to-end tests of the administrator's routes: the real executable in cli
// mode, with an admin key in its configuration, against the local test
// network with its serial-number side, driven over HTTP.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "tests/app/wallet_process.h"
#include "tests/support/issuer.h"
#include "tests/support/testnet.h"

namespace bd::app::testing {

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Handed to both sides: SetUp gives it to the issuer as bytes and writes it as text into the
// wallet's configuration, so the two must stay equal.
constexpr const char* kAdminKey = "00112233445566778899aabbccddeeff";

class AdminRoad : public ::testing::Test {
 protected:
  // The order matters: the network must run before its addresses can go into the private list, and
  // the list with the admin key must be on disk before the wallet process starts. The ASSERTs stop
  // a test whose program never came up.
  void SetUp() override {
    auto net = testnet::Network::Start({.echoDelay = kRoadEchoDelay});
    ASSERT_TRUE(net) << net.error().Text();
    net_ = std::move(*net);
    issuer_ = testnet::Issuer::Install(*net_, *testnet::NumberFromHex(kAdminKey));
    root_ = home_.path() / "brisel_desktop";
    WritePrivateList(root_, net_->Addresses(), std::string("  admin_key = \"") + kAdminKey + "\"\n");
    int port = 0;
    wallet_ = StartServing("z6_admin", home_.path(), port);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port);
    client_->set_read_timeout(120s);
    auto res = client_->Get("/");
    ASSERT_TRUE(res && res->status == 200) << "the API did not come up\n" << wallet_->Out() << wallet_->Err();
    // The tests mint into this wallet, and Bank() reads its folder.
    ASSERT_EQ(Post("/api/v1/wallets", R"({"name":"Main"})")["status"], "success");
  }
  // wallet_ is still null when SetUp failed before starting the process, hence the second
  // condition.
  void TearDown() override {
    if (HasFailure() && wallet_) std::cerr << "=== OUT\n" << wallet_->Out() << "=== ERR\n" << wallet_->Err();
  }

  // Uses EXPECT because gtest's ASSERT macros can't return from a function with a result. A body
  // that isn't JSON gives a discarded value instead of an exception.
  static json Parse(const httplib::Result& res) {
    EXPECT_TRUE(res);
    if (!res) return {};
    EXPECT_EQ(res->status, 200);
    return json::parse(res->body, nullptr, false);
  }
  json Get(const std::string& path) { return Parse(client_->Get(path)); }
  json Post(const std::string& path, const std::string& body) {
    return Parse(client_->Post(path, body, "application/json"));
  }
  // The task that an answer started, polled as the page polls it.
  json Poll(const json& started) {
    EXPECT_EQ(started["status"], "success") << started.dump();
    const std::string id = started["payload"].value("id", "");
    json task;
    // On a timeout the last record is returned still "running", so the caller's ASSERT on the
    // status fails and prints it.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    do {
      task = Get("/api/v1/tasks/" + id)["payload"];
      if (task["status"] != "running") break;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return task;
  }

  std::vector<std::string> Bank() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_ / "Wallets" / "Main" / "Bank")) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }
  // The first `servers` servers hold the number.
  void HoldOn(int servers, uint8_t den, uint32_t sn) {
    for (int i = 0; i < servers; ++i) issuer_->Hold(i, den, sn);
  }
  // `among` limits the count to the first servers, for tests in which the last ones don't answer.
  int Holders(uint8_t den, uint32_t sn, int among = testnet::kServers) const {
    int n = 0;
    for (int i = 0; i < among; ++i) n += issuer_->Holds(i, den, sn) ? 1 : 0;
    return n;
  }

  // Members are destroyed in reverse order, so the client and the process handle go before the
  // network and the temporary folder they use.
  TempDir home_;
  fs::path root_;
  std::unique_ptr<testnet::Network> net_;
  std::shared_ptr<testnet::Issuer> issuer_;
  std::unique_ptr<Process> wallet_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(AdminRoad, AMintOfTwoDenominationsLandsInBankWithItsTransaction) {
  const auto task = Poll(Post("/api/v1/mint", R"({"name":"Main","items":[{"den":0,"count":2},{"den":1,"count":3}]})"));
  ASSERT_EQ(task["status"], "completed") << task.dump();
  EXPECT_EQ(task["progress"], 100);
  // Two coins of 1 and three of 10: 2 + 30 = 32.
  EXPECT_EQ(task["data"]["total_minted"], 32.0);
  const std::string rid = task["data"]["receipt_id"];
  ASSERT_TRUE(std::regex_match(rid, std::regex("[0-9a-f]{32}"))) << rid;
  EXPECT_EQ(Bank().size(), 5u);
  // Serial numbers are handed out per denomination, so 1 and 2 occur in both.
  for (uint32_t sn : {1u, 2u}) EXPECT_EQ(Holders(0, sn), 25) << sn;
  for (uint32_t sn : {1u, 2u, 3u}) EXPECT_EQ(Holders(1, sn), 25) << sn;

  const auto wallet = Get("/api/v1/wallets/Main")["payload"];
  EXPECT_EQ(wallet["balance"], 32.0);
  const auto& t = wallet["transactions"].back();
  EXPECT_EQ(t["type"], "Created");
  EXPECT_EQ(t["message"], "New coins created");
  EXPECT_EQ(t["receiptid"], rid);
  EXPECT_EQ(t["amount"], 32.0);
  const auto receipt = Get("/api/v1/transactions/Main/" + rid)["payload"];
  EXPECT_EQ(receipt["total_coins"], 5);
  EXPECT_EQ(receipt["total_authentic"], 5);
}

TEST_F(AdminRoad, AMintWhoseServersAgreeOnTooFewNumbersCreatesNothing) {
  // Only 1 to 4 are free, one fewer than the five requested.
  issuer_->SetFreeRange(0, 1, 4);
  const auto task = Poll(Post("/api/v1/mint", R"({"name":"Main","items":[{"den":0,"count":5}]})"));
  ASSERT_EQ(task["status"], "error") << task.dump();
  EXPECT_EQ(task["data"]["code"], 4135);
  EXPECT_EQ(task["data"]["message"], "Returned number of coins for denomination is less than requested amount");
  EXPECT_TRUE(Bank().empty());
  for (uint32_t sn = 1; sn <= 4; ++sn) EXPECT_EQ(Holders(0, sn), 0) << sn;
  EXPECT_TRUE(Get("/api/v1/wallets/Main")["payload"]["transactions"].empty());
}

TEST_F(AdminRoad, ReadOnlyThenRepairingSyncOverServersThatDisagree) {
  // Holders are chosen on both sides of the limit: 11 of 25 is enough to complete a number, 10 of
  // 25 gets it deleted.
  HoldOn(25, 0, 100);
  HoldOn(24, 0, 101);
  HoldOn(11, 0, 102);
  HoldOn(10, 0, 103);
  const auto read = Poll(Get("/api/v1/globalsync?readonly&denomination=0"));
  ASSERT_EQ(read["status"], "completed") << read.dump();
  const auto& map = read["data"]["map"];
  ASSERT_EQ(map.size(), 15u);
  // Denomination 0 sits at index 8. Each number maps to a bit mask with bit i set for server i, so
  // 11 holders give 2047.
  EXPECT_EQ(map[8], json({{"100", (1 << 25) - 1}, {"101", (1 << 24) - 1}, {"102", (1 << 11) - 1}, {"103", (1 << 10) - 1}}));
  EXPECT_EQ(read["data"]["total_created"], 0);
  EXPECT_EQ(read["data"]["total_deleted"], 0);
  EXPECT_EQ(Holders(0, 101), 24);
  EXPECT_EQ(Holders(0, 103), 10);

  const auto repaired = Poll(Get("/api/v1/globalsync?denomination=0"));
  ASSERT_EQ(repaired["status"], "completed") << repaired.dump();
  // Totals count serial numbers, not servers: 101 and 102 are completed, though 1 + 14 copies were
  // lacking, and 103 is deleted once, though ten servers held it.
  EXPECT_EQ(repaired["data"]["total_created"], 2);
  EXPECT_EQ(repaired["data"]["total_deleted"], 1);
  EXPECT_EQ(repaired["data"]["failed_kolvas"], 0);
  EXPECT_EQ(Holders(0, 100), 25);
  EXPECT_EQ(Holders(0, 101), 25);
  EXPECT_EQ(Holders(0, 102), 25);
  EXPECT_EQ(Holders(0, 103), 0);
}

TEST_F(AdminRoad, FiveServersWithoutAnAnswerSyncByTheOtherTwenty) {
  // The limit follows the servers that answer: 9 of 20 (45%) is completed, 8 of 20 (40%) is
  // deleted, though 9 of 25 would fall below the 10 that the previous test sees deleted.
  HoldOn(20, 248, 200);
  HoldOn(9, 248, 201);
  HoldOn(8, 248, 202);
  testnet::Faults f;
  f.status = 200;
  for (int i = 20; i < testnet::kServers; ++i) net_->SetFaults(i, f);
  // The denomination is given in hexadecimal: f8 is 248.
  const auto task = Poll(Get("/api/v1/globalsync?denomination=f8"));
  ASSERT_EQ(task["status"], "completed") << task.dump();
  // Bits 20 to 24, one for each server given a fault.
  EXPECT_EQ(task["data"]["failed_kolvas"], 0x1F00000);
  EXPECT_EQ(task["data"]["total_created"], 1);
  EXPECT_EQ(task["data"]["total_deleted"], 1);
  EXPECT_EQ(Holders(248, 200, 20), 20);
  EXPECT_EQ(Holders(248, 201, 20), 20);
  EXPECT_EQ(Holders(248, 202, 20), 0);
}

TEST_F(AdminRoad, ASyncWithoutADenominationIsRefused) {
  // Three holders are few enough for deletion, so a sync that fell back to denomination 0 would
  // show in the last check.
  HoldOn(3, 0, 300);
  for (const char* path : {"/api/v1/globalsync", "/api/v1/globalsync?readonly", "/api/v1/globalsync?denomination=x"}) {
    // The refusal is in the answer itself; no task starts, so there is nothing to poll.
    const auto j = Get(path);
    EXPECT_EQ(j["status"], "error") << path;
    EXPECT_EQ(j["payload"]["code"], 4121) << path;
  }
  EXPECT_EQ(Holders(0, 300), 3);
}

TEST_F(AdminRoad, AGlobalDeleteFreesItsListAndSaysSo) {
  HoldOn(25, 248, 983027);
  const auto task = Poll(Get("/api/v1/globaldelete"));
  ASSERT_EQ(task["status"], "completed") << task.dump();
  // The total is 36 although the test places just one number, so it doesn't count what the servers
  // held. Comparing the whole object also rejects extra keys.
  EXPECT_EQ(task["data"], json::parse(R"({"total_created":0,"total_deleted":36,"failed_kolvas":0,"map":null})"));
  EXPECT_EQ(Holders(248, 983027), 0);
}

}  // namespace
}  // namespace bd::app::testing
