// The server command routes as tasks against the local test network.
#include <gtest/gtest.h>

#include "internal/api/handlers.h"
#include "internal/config/config.h"
#include "internal/kolva/kolva_list.h"
#include "internal/tasks/tasks.h"
#include "tests/api/poll.h"
#include "tests/support/server_info.h"
#include "tests/support/temp_root.h"
#include "tests/support/testnet.h"

namespace bd::api {
namespace {

// The hex form of the key that SetUp gives to the board; the two must stay equal for the stats
// request to be accepted.
const std::string kAdminKey = "00112233445566778899aabbccddeeff";

// Each test gets its own network of local servers with the info commands registered, and the
// global server list points at it. A test then runs one route through RunRoute and inspects the
// finished task.
class ServerCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    tasks::InitTasks();
    auto net = testnet::Network::Start();
    ASSERT_TRUE(net) << net.error().Text();
    net_ = std::move(*net);
    std::array<uint8_t, 16> key{};
    // Byte i is 0x11 * i, so 1 gives 0x11 and 15 gives 0xFF, the largest value that still fits a
    // byte.
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x11 * i);
    board_ = std::make_shared<testnet::ServerInfoBoard>(key);
    testnet::RegisterServerInfoCommands(*net_, board_);
    // The addresses exist only once the network has started, so the list is set after it.
    // Activating all servers then gives each test the same starting point.
    kolva::KolvaList.UsePrivateList(net_->Addresses());
    kolva::KolvaList.ActivateAll();
  }
  void TearDown() override {
    // The key and the list are global and outlive the fixture. A key left behind would break the
    // test that expects none.
    config::ADMIN_KEY.set("");
    kolva::KolvaList.SetLists({}, {});
  }

  // Starts the route, checks that it answers at once with the task's
  // record, and polls that task to its end. The record shows a running
  // task, or the end already when the task had nothing to wait for (no
  // admin key, say).
  nlohmann::json RunRoute(void (*handler)(Writer&, Request&)) {
    Request r;
    Writer w;
    handler(w, r);
    auto started = nlohmann::json::parse(w.body);
    EXPECT_EQ(started["status"], "success");
    auto task = testing::PollTask(started["payload"]["id"])["payload"];
    if (started["payload"]["status"] != "running") {
      EXPECT_EQ(started["payload"]["status"], task["status"]);
    }
    return task;
  }

  testnet::TempRoot root_;  // no wallet: requests go unencrypted
  std::unique_ptr<testnet::Network> net_;
  std::shared_ptr<testnet::ServerInfoBoard> board_;
};

TEST_F(ServerCommands, EchoCompletesWithEveryServersAnswer) {
  auto task = RunRoute(EchoReq);
  ASSERT_EQ(task["status"], "completed") << task.dump();
  EXPECT_EQ(task["progress"], 100);
  const auto& data = task["data"];
  EXPECT_EQ(data["online"], 25);
  // One character per server, with the server's index as its position; 'p' marks an answer that
  // passed.
  EXPECT_EQ(data["pownstring"], std::string(25, 'p'));
  EXPECT_EQ(data["pownarray"].size(), 25u);
  EXPECT_EQ(data["latencies"].size(), 25u);
}

TEST_F(ServerCommands, EchoAsksServersTheMonitorExcluded) {
  // The text shows what the route reports for server 3, and the request count proves that the
  // server was really contacted.
  kolva::KolvaList.SetActive(3, false);
  auto task = RunRoute(EchoReq);
  ASSERT_EQ(task["status"], "completed");
  EXPECT_EQ(task["data"]["pownstring"].get<std::string>()[3], 'p');
  EXPECT_GT(net_->Requests(3), 0);
}

TEST_F(ServerCommands, EchoWithNoServerReachableStillCompletes) {
  // The faults must be in place before the route starts, as the task may send its requests at
  // once.
  for (int i = 0; i < testnet::kServers; ++i) net_->SetFaults(i, {.refuse = true});
  auto task = RunRoute(EchoReq);
  // Unreachable servers are a result and not a failure: the task completes with 0 online and still
  // gives one character for each of the 25.
  ASSERT_EQ(task["status"], "completed");
  EXPECT_EQ(task["data"]["online"], 0);
  const std::string pown = task["data"]["pownstring"];
  EXPECT_EQ(pown.size(), 25u);
  EXPECT_EQ(pown.find('p'), std::string::npos);
}

TEST_F(ServerCommands, AuditListsTwentyFiveServers) {
  auto task = RunRoute(AuditReq);
  ASSERT_EQ(task["status"], "completed") << task.dump();
  // The answer holds nothing besides the one key checked next.
  ASSERT_EQ(task["data"].size(), 1u);
  ASSERT_EQ(task["data"]["KOLVAResponses"].size(), 25u);
  EXPECT_TRUE(task["data"]["KOLVAResponses"][0].is_object());
}

TEST_F(ServerCommands, StatsWithoutAdminKeyEndInError) {
  // The fixture leaves the key empty, so the task ends in error. Its own message stays general,
  // while the code and the reason are found under data.
  auto task = RunRoute(ShowStatsReq);
  EXPECT_EQ(task["status"], "error");
  EXPECT_EQ(task["message"], "Error Occured");
  EXPECT_EQ(task["data"]["code"], 4100);
  EXPECT_EQ(task["data"]["message"], "Admin key is required but not defined in the config file");
}

TEST_F(ServerCommands, StatsWithTheAdminKey) {
  config::ADMIN_KEY.set(kAdminKey);
  auto task = RunRoute(ShowStatsReq);
  ASSERT_EQ(task["status"], "completed") << task.dump();
  ASSERT_EQ(task["data"]["Data"].size(), 25u);
  // Index 24 is the last of the 25 entries, so the list is filled to its end.
  EXPECT_TRUE(task["data"]["Data"][24].contains("request_count"));
}

TEST_F(ServerCommands, VersionOfEveryServer) {
  auto task = RunRoute(VersionReq);
  ASSERT_EQ(task["status"], "completed") << task.dump();
  ASSERT_EQ(task["data"]["versions"].size(), 25u);
  EXPECT_EQ(task["data"]["versions"][7], "tn-1.0.0");
}

}  // namespace
}  // namespace bd::api
