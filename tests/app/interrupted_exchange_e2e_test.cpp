// End-to-end tests of operations whose request reached the servers but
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

constexpr uint8_t kGroupHealing = 2;
constexpr uint8_t kFixCommand = 80;
constexpr uint8_t kGroupLocker = 8;
constexpr uint8_t kLockerRemoveCommand = 84;
constexpr uint8_t kGroupChange = 9;
constexpr uint8_t kBreakCommand = 92;
constexpr uint8_t kJoinCommand = 93;

// The task an operation runs on the wallet "Main", and the value "Main"
// holds once it is done.
struct Operation {
  std::string route;
  json body;
  double value;
};

class Interrupted;

// An operation, and how it is interrupted.
struct Interruption {
  const char* name;
  // Gives the wallets what the operation needs.
  std::function<Operation(Interrupted&)> prepare;
  uint8_t group, command;  // the request that goes unanswered
  bool killed;             // else the servers answer after the time-out
  size_t inFlight;         // files in "Limbo" once it is interrupted
  int servers = 25;        // that the request goes to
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
    // Counts the servers that took the request: a success, or every coin
    // passed.
    const auto& c = GetParam();
    const auto handler = net_->HandlerOf(c.group, c.command);
    ASSERT_TRUE(handler);
    net_->Register(c.group, c.command, [handler = *handler, applied = applied_](testnet::ServerView s,
                                                                                const testnet::Request& r) {
      auto answer = handler(s, r);
      if (answer.status == testnet::kStatusSuccess || answer.status == testnet::kStatusAllPass) ++*applied;
      return answer;
    });
  }

  using MainRoad::Give;
  using MainRoad::ImportCoins;
  using MainRoad::Post;
  using MainRoad::RunTask;
  using MainRoad::Seed;
  using MainRoad::net_;
  fs::path out_;

 protected:
  // Waits until every server asked has taken the request.
  void ExpectAppliedEverywhere() {
    const int servers = GetParam().servers;
    for (int k = 0; k < 500 && *applied_ < servers; ++k) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(*applied_, servers);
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
  const auto [route, body, value] = c.prepare(*this);
  ASSERT_FALSE(HasFatalFailure());

  if (c.killed) {
    ASSERT_NO_FATAL_FAILURE(StartWallet("send:" + std::to_string(c.command) + ":" + std::to_string(c.servers)));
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
  EXPECT_NEAR(health["data"]["total_coins"].get<double>(), value, 1e-9);
  EXPECT_NEAR(health["data"]["total_authentic"].get<double>(), value, 1e-9);

  EXPECT_EQ(Count("Main", "Limbo"), 0u);
  EXPECT_EQ(Count("Main", "Fracked"), 0u);
  EXPECT_EQ(Count("Main", "Counterfeit"), 0u);
  EXPECT_NEAR(Value("Bank"), value, 1e-9);
  for (const auto& coin : Coins("Bank")) {
    for (int i = 0; i < 25; ++i) EXPECT_EQ(coin.ans[i], Held(i, coin)) << coin.sn << " at " << i;
  }
  const auto w = Wallet("Main");
  EXPECT_NEAR(w["balance"].get<double>(), value, 1e-9);
  for (const auto& t : w["transactions"]) {
    EXPECT_NE(t["type"], "Adjustment") << t.dump();
    EXPECT_NE(t["message"], "Balance Adjustment") << t.dump();
  }
}

// An export of 0.5 from a wallet of one coin of 1: a break at the servers.
Operation ExportOfAHalf(Interrupted& t) {
  t.Give("Main", 100, 1, 0);
  return {"/api/v1/export", {{"name", "Main"}, {"amount", 0.5}, {"type", "bin"}, {"folder", t.out_.string()}}, 1};
}

// A join of ten of the 21 coins of 0.01 the wallet holds.
Operation JoinOfTenSmallCoins(Interrupted& t) {
  t.Give("Main", 200, 21, 254);
  return {"/api/v1/join", {{"name", "Main"}}, 0.21};
}

// Three coins of 1 that another wallet stored in a locker, taken out.
Operation LockerRemoveOfThreeCoins(Interrupted& t) {
  EXPECT_EQ(t.Post("/api/v1/wallets", json{{"name", "Sender"}}.dump())["status"], "success");
  t.Give("Sender", 300, 3, 0);
  const auto stored = t.RunTask("/api/v1/locker", {{"name", "Sender"}, {"amount", 3}});
  EXPECT_EQ(stored["status"], "completed") << stored.dump();
  return {"/api/v1/locker/" + stored["data"].value("transmit_code", ""), {{"name", "Main"}}, 3};
}

// The fix of three coins of 1 that the last five servers failed.
Operation FixOfThreeFrackedCoins(Interrupted& t) {
  const auto coins = t.Seed(400, 3, 0);
  testnet::Number other{};
  other.fill(0x5A);
  for (const auto& c : coins) {
    for (int i = 20; i < 25; ++i) t.net_->LedgerOf(i).Set(c.denomination, c.sn, other);
  }
  const auto imported = t.ImportCoins(coins);
  EXPECT_EQ(imported["data"]["pown_results"]["fracked"], 3.0) << imported.dump();
  return {"/api/v1/fix", {{"name", "Main"}}, 3};
}

INSTANTIATE_TEST_SUITE_P(
    Operations, Interrupted,
    ::testing::Values(
        // The ten new coins and the copy of the broken one.
        Interruption{"BreakKilled", ExportOfAHalf, kGroupChange, kBreakCommand, true, 11},
        Interruption{"BreakAnsweredLate", ExportOfAHalf, kGroupChange, kBreakCommand, false, 11},
        // The new coin and the copies of the ten joined.
        Interruption{"JoinKilled", JoinOfTenSmallCoins, kGroupChange, kJoinCommand, true, 11},
        // The three coins taken out.
        Interruption{"LockerRemoveKilled", LockerRemoveOfThreeCoins, kGroupLocker, kLockerRemoveCommand, true, 3},
        // The copies of the three coins; the fix asks the five servers
        // that failed them.
        Interruption{"FixKilled", FixOfThreeFrackedCoins, kGroupHealing, kFixCommand, true, 3, 5}),
    [](const ::testing::TestParamInfo<Interruption>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bd::app::testing::interrupted
