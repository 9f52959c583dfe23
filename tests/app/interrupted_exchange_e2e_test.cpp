// End-to-end tests of operations whose request reached every server but
// whose answers the wallet never read: the real program killed right after
// the request went out (then started again on the same root folder), or
// the servers answering only after the time-out. The repair that follows
// and the health check leave the whole value in "Bank", each coin under
// the numbers the servers hold, "Limbo" empty and no adjustment in the log.
#include <atomic>
#include <cmath>
#include <csignal>
#include <functional>
#include <memory>

#include "tests/app/main_road.h"
#include "tests/support/service_commands.h"

// A namespace of its own: the suites of this folder share unity batches.
namespace bd::app::testing::interrupted {

namespace {

constexpr uint8_t kGroupChange = 9;
constexpr uint8_t kBreakCommand = 92;
constexpr uint8_t kJoinCommand = 93;

class Interrupted;

// An operation on the wallet "Main", and how it is interrupted.
struct Interruption {
  const char* name;
  // Gives the wallet what the operation needs; returns the operation's
  // task route and body.
  std::function<std::pair<std::string, json>(Interrupted&)> prepare;
  uint8_t group, command;  // the request that goes unanswered
  bool killed;             // else the servers answer after the time-out
  size_t inFlight;         // files in "Limbo" once it is interrupted
};

// The case's name in ctest's list.
void PrintTo(const Interruption& c, std::ostream* os) { *os << c.name; }

class Interrupted : public MainRoad, public ::testing::WithParamInterface<Interruption> {
 public:
  // Two seconds for an answer, so that a late answer costs little.
  Interrupted() : MainRoad(Road{.config = "  max_notes_to_send = 30\n  default_timeout_mult = 20\n"}) {}
  void SetUp() override {
    out_ = home_.path() / "out";
    fs::create_directories(out_);
    MainRoad::SetUp();
    testnet::RegisterServiceCommands(*net_);
    // Counts the servers that took the request.
    const auto& c = GetParam();
    const auto handler = net_->HandlerOf(c.group, c.command);
    ASSERT_TRUE(handler);
    net_->Register(c.group, c.command, [handler = *handler, applied = applied_](testnet::ServerView s,
                                                                                const testnet::Request& r) {
      auto answer = handler(s, r);
      if (answer.status == testnet::kStatusSuccess) ++*applied;
      return answer;
    });
  }

  using MainRoad::Give;
  fs::path out_;

 protected:
  // Waits until every server has taken the request.
  void ExpectAppliedEverywhere() {
    for (int k = 0; k < 500 && *applied_ < 25; ++k) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(*applied_, 25);
  }
  // The value of the coins of a folder.
  double Value(const char* folder) const {
    double v = 0;
    for (const auto& c : Coins(folder)) v += std::pow(10.0, static_cast<int8_t>(c.denomination));
    return v;
  }

  std::shared_ptr<std::atomic<int>> applied_ = std::make_shared<std::atomic<int>>(0);
};

TEST_P(Interrupted, TheRepairAfterwardsKeepsTheWholeValue) {
  const auto& c = GetParam();
  const auto [route, body] = c.prepare(*this);
  const double value = Wallet("Main")["balance"];
  ASSERT_GT(value, 0);

  if (c.killed) {
    ASSERT_NO_FATAL_FAILURE(StartWallet("send:" + std::to_string(c.command) + ":25"));
    const auto started = Post(route, body.dump());
    ASSERT_EQ(started["status"], "success") << started.dump();
    ASSERT_EQ(wallet_->Wait(60s), 128 + SIGKILL) << "not killed after the request went out";
    ExpectAppliedEverywhere();
    ASSERT_NO_FATAL_FAILURE(StartWallet());
  } else {
    for (int i = 0; i < 25; ++i) {
      net_->SetFaults(i, {.delay = 3s, .onlyCommand = std::pair{c.group, c.command}});
    }
    const auto task = RunTask(route, body);
    ASSERT_EQ(task["status"], "error") << task.dump();
    ExpectAppliedEverywhere();
    net_->ClearFaults();
  }
  EXPECT_EQ(Count("Main", "Limbo"), c.inFlight);

  const auto fixed = RunTask("/api/v1/fix", {{"name", "Main"}});
  ASSERT_EQ(fixed["status"], "completed") << fixed.dump();
  const auto health = RunTask("/api/v1/health", {{"name", "Main"}});
  ASSERT_EQ(health["status"], "completed") << health.dump();
  EXPECT_DOUBLE_EQ(health["data"]["total_coins"].get<double>(), value);
  EXPECT_DOUBLE_EQ(health["data"]["total_authentic"].get<double>(), value);

  EXPECT_EQ(Count("Main", "Limbo"), 0u);
  EXPECT_EQ(Count("Main", "Fracked"), 0u);
  EXPECT_EQ(Count("Main", "Counterfeit"), 0u);
  EXPECT_DOUBLE_EQ(Value("Bank"), value);
  for (const auto& coin : Coins("Bank")) {
    for (int i = 0; i < 25; ++i) EXPECT_EQ(coin.ans[i], Held(i, coin)) << coin.sn << " at " << i;
  }
  const auto w = Wallet("Main");
  EXPECT_DOUBLE_EQ(w["balance"].get<double>(), value);
  for (const auto& t : w["transactions"]) {
    EXPECT_NE(t["type"], "Adjustment") << t.dump();
    EXPECT_NE(t["message"], "Balance Adjustment") << t.dump();
  }
}

// An export of 0.5 from a wallet of one coin of 1: a break at the servers.
std::pair<std::string, json> ExportOfAHalf(Interrupted& t) {
  t.Give("Main", 100, 1, 0);
  return {"/api/v1/export",
          {{"name", "Main"}, {"amount", 0.5}, {"type", "bin"}, {"folder", t.out_.string()}}};
}

// A join of ten of the 21 coins of 0.01 the wallet holds.
std::pair<std::string, json> JoinOfTenSmallCoins(Interrupted& t) {
  t.Give("Main", 200, 21, 254);
  return {"/api/v1/join", {{"name", "Main"}}};
}

INSTANTIATE_TEST_SUITE_P(
    Operations, Interrupted,
    ::testing::Values(
        // The ten new coins and the copy of the broken one.
        Interruption{"BreakKilled", ExportOfAHalf, kGroupChange, kBreakCommand, true, 11},
        Interruption{"BreakAnsweredLate", ExportOfAHalf, kGroupChange, kBreakCommand, false, 11},
        // The new coin and the copies of the ten joined.
        Interruption{"JoinKilled", JoinOfTenSmallCoins, kGroupChange, kJoinCommand, true, 11}),
    [](const ::testing::TestParamInfo<Interruption>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bd::app::testing::interrupted
