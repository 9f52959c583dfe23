// End-to-end tests of operations whose request reached the servers but
// whose answers the wallet never read: the real program killed right after
// the request went out (then started again on the same root folder), or
// the servers answering only after the time-out. The repair that follows
// and the health check leave the whole value in "Bank", each coin under
// the numbers the servers hold, "Limbo" empty and no adjustment in the log.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/app/main_road.h"
#include "tests/support/service_commands.h"

// A namespace of its own: the suites of this folder share unity batches.
namespace bd::app::testing::interrupted {

namespace {

constexpr uint8_t kGroupHealing = 2;
constexpr uint8_t kFixCommand = 80;
constexpr uint8_t kFindCommand = 60;
constexpr uint8_t kGroupLocker = 8;
constexpr uint8_t kLockerRemoveCommand = 84;
constexpr uint8_t kGroupChange = 9;
constexpr uint8_t kBreakCommand = 92;
constexpr uint8_t kJoinCommand = 93;
// What the start-up logs once it has looked at the flights left open.
constexpr const char* kFlightsLookedAt = "Flights left open looked at";

// The task an operation runs on the wallet "Main", the value "Main" holds
// once it is done, and the value it held before (what it holds again when
// the servers did not apply the exchange).
struct Operation {
  std::string route;
  json body;
  double value;
  double before;
};

// The road of an exchange whose answers the wallet never reads.
class ExchangeRoad : public MainRoad {
 public:
  // Five seconds for an answer, so that a late answer costs little and every
  // other answer comes in time on a busy machine.
  ExchangeRoad() : MainRoad(Road{.config = "  max_notes_to_send = 30\n  default_timeout_mult = 50\n"}) {}

  using MainRoad::Give;
  using MainRoad::ImportCoins;
  using MainRoad::Post;
  using MainRoad::RunTask;
  using MainRoad::Seed;
  using MainRoad::Folder;
  using MainRoad::net_;
  fs::path out_;

 protected:
  void SetUp() override {
    out_ = home_.path() / "out";
    fs::create_directories(out_);
    MainRoad::SetUp();
    lockers_ = testnet::RegisterServiceCommands(*net_);
  }
  // Counts the servers that take requests of the command (a success, or
  // every coin passed) and those that have answered them. The servers from
  // `DeclineFrom` on refuse them outright, answering "all fail" without
  // applying them: decided as each request is handled, not as it arrives.
  void CountApplied(uint8_t group, uint8_t command) {
    const auto handler = net_->HandlerOf(group, command);
    ASSERT_TRUE(handler);
    net_->Register(group, command, [handler = *handler, counts = counts_](testnet::ServerView s,
                                                                          const testnet::Request& r) {
      testnet::Answer answer{testnet::kStatusAllFail, {}};
      if (s.index < counts->declineFrom) answer = handler(s, r);
      if (answer.status == testnet::kStatusSuccess || answer.status == testnet::kStatusAllPass) ++counts->applied;
      ++counts->handled;
      return answer;
    });
  }
  void DeclineFrom(int server) { counts_->declineFrom = server; }
  // Waits until `servers` servers have taken the request.
  void ExpectApplied(int servers) {
    for (int k = 0; k < 3000 && counts_->applied < servers; ++k) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(counts_->applied, servers);
  }
  // Waits until all 25 servers have handled the request, and then until
  // `servers` of them have taken it. A request written to a server is
  // handled some time later; one handled once the refusals are lifted would
  // be taken.
  void ExpectAppliedOfAll(int servers) {
    for (int k = 0; k < 3000 && counts_->handled < 25; ++k) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(counts_->handled, 25);
    ExpectApplied(servers);
  }
  // Starts the operation on a wallet that is killed once its request of
  // `command` has reached all `servers`, and waits for that.
  void RunKilled(const Operation& op, uint8_t command, int servers) {
    ASSERT_NO_FATAL_FAILURE(StartWallet("send:" + std::to_string(command) + ":" + std::to_string(servers)));
    const auto started = Post(op.route, op.body.dump());
    ASSERT_EQ(started["status"], "success") << started.dump();
    ASSERT_EQ(wallet_->Wait(60s), 128 + SIGKILL) << "not killed after the request went out";
  }
  // Waits until "Limbo" of a wallet holds nothing: the start-up has
  // settled its flights.
  void ExpectLimboEmptied(const std::string& wallet = "Main") {
    for (int k = 0; k < 1500 && !fs::is_empty(Folder(wallet, "Limbo")); ++k) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(fs::is_empty(Folder(wallet, "Limbo"))) << "the flights left open were not settled";
  }
  // The value of the coins of a folder.
  double Value(const char* folder) const {
    double v = 0;
    for (const auto& c : Coins(folder)) v += std::pow(10.0, static_cast<int8_t>(c.denomination));
    return v;
  }
  // The repair, then the health check, both completed.
  void FixAndCheck() {
    const auto fixed = RunTask("/api/v1/fix", {{"name", "Main"}});
    ASSERT_EQ(fixed["status"], "completed") << fixed.dump();
    const auto health = RunTask("/api/v1/health", {{"name", "Main"}});
    ASSERT_EQ(health["status"], "completed") << health.dump();
  }
  // The log holds no adjustment: every change of the balance was booked by
  // the operation that made it.
  void ExpectNoAdjustment() {
    for (const auto& t : Wallet("Main")["transactions"]) {
      EXPECT_NE(t["type"], "Adjustment") << t.dump();
      EXPECT_NE(t["message"], "Balance Adjustment") << t.dump();
    }
  }
  // The exchange is settled: "Bank" and "Fracked" hold `value`, each coin
  // once, under numbers that its servers hold (all 25 in "Bank", 14 or
  // more in "Fracked") and in no server's locker; nothing is left in
  // flight, nothing was condemned, and the log books every change.
  void ExpectSettled(double value) {
    EXPECT_TRUE(fs::is_empty(Folder("Limbo"))) << "a copy or a record is left";
    EXPECT_EQ(Count("Main", "Counterfeit"), 0u);
    EXPECT_NEAR(Value("Bank") + Value("Fracked"), value, 1e-9);
    std::set<std::pair<uint8_t, uint32_t>> seen;
    for (const char* folder : {"Bank", "Fracked"}) {
      for (const auto& coin : Coins(folder)) {
        EXPECT_TRUE(seen.insert({coin.denomination, coin.sn}).second) << coin.sn << " twice";
        int held = 0;
        for (int i = 0; i < 25; ++i) {
          held += coin.ans[i] == Held(i, coin);
          EXPECT_FALSE(lockers_->Stored(i).contains({coin.denomination, coin.sn}))
              << coin.sn << " in a locker at " << i;
        }
        EXPECT_GE(held, std::string(folder) == "Bank" ? 25 : 14) << coin.sn << " in " << folder;
      }
    }
    EXPECT_NEAR(Wallet("Main")["balance"].get<double>(), value, 1e-9);
    ExpectNoAdjustment();
  }

  std::shared_ptr<const testnet::LockerView> lockers_;
  struct Counts {
    std::atomic<int> applied{0}, handled{0}, declineFrom{25};
  };
  std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
};

// A road whose cases count the servers that take their request (Request).
template <class Case>
class CountedRoad : public ExchangeRoad, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    ExchangeRoad::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    const auto [group, command] = Request(this->GetParam());
    CountApplied(group, command);
  }
};

// An operation, and how it is interrupted.
struct Interruption {
  const char* name;
  // Gives the wallets what the operation needs.
  std::function<Operation(ExchangeRoad&)> prepare;
  uint8_t group, command;  // the request that goes unanswered
  bool killed;             // else the servers answer after the time-out
  size_t inFlight;         // coins in "Limbo" once it is interrupted
  int servers = 25;        // that the request goes to
};

// The case's name in ctest's list.
void PrintTo(const Interruption& c, std::ostream* os) { *os << c.name; }
std::pair<uint8_t, uint8_t> Request(const Interruption& c) { return {c.group, c.command}; }

class Interrupted : public CountedRoad<Interruption> {
 protected:
  // Runs the operation to its interruption, then starts the wallet again
  // where it was killed; returns the operation.
  Operation Interrupt() {
    const auto& c = GetParam();
    const auto op = c.prepare(*this);
    if (HasFatalFailure()) return op;
    if (c.killed) {
      RunKilled(op, c.command, c.servers);
      if (HasFatalFailure()) return op;
      ExpectApplied(c.servers);
      // Counted before the restart, whose start-up settles the flight.
      EXPECT_EQ(Coins("Limbo").size(), c.inFlight);
      StartWallet();
      return op;
    } else {
      // Answered ten minutes late, or when the network stops: no lag brings
      // an answer in time.
      for (int i = 0; i < 25; ++i) {
        net_->SetFaults(i, {.delay = 10min, .onlyCommand = std::pair{c.group, c.command}});
      }
      const auto task = RunTask(op.route, op.body);
      EXPECT_EQ(task["status"], "error") << task.dump();
      ExpectApplied(c.servers);
      net_->ClearFaults();
    }
    EXPECT_EQ(Coins("Limbo").size(), c.inFlight);
    return op;
  }
};

TEST_P(Interrupted, TheRepairAfterwardsKeepsTheWholeValue) {
  const auto op = Interrupt();
  ASSERT_FALSE(HasFatalFailure());
  const auto fixed = RunTask("/api/v1/fix", {{"name", "Main"}});
  ASSERT_EQ(fixed["status"], "completed") << fixed.dump();
  const auto health = RunTask("/api/v1/health", {{"name", "Main"}});
  ASSERT_EQ(health["status"], "completed") << health.dump();
  EXPECT_NEAR(health["data"]["total_coins"].get<double>(), op.value, 1e-9);
  EXPECT_NEAR(health["data"]["total_authentic"].get<double>(), op.value, 1e-9);
  EXPECT_EQ(Count("Main", "Fracked"), 0u);
  ExpectSettled(op.value);
}

// An export of 0.5 from a wallet of one coin of 1: a break at the servers.
Operation ExportOfAHalf(ExchangeRoad& t) {
  t.Give("Main", 100, 1, 0);
  return {"/api/v1/export", {{"name", "Main"}, {"amount", 0.5}, {"type", "bin"}, {"folder", t.out_.string()}}, 1, 1};
}

// A join of ten of the 21 coins of 0.01 the wallet holds.
Operation JoinOfTenSmallCoins(ExchangeRoad& t) {
  t.Give("Main", 200, 21, 254);
  return {"/api/v1/join", {{"name", "Main"}}, 0.21, 0.21};
}

// Three coins of 1 that another wallet stored in a locker, taken out.
Operation LockerRemoveOfThreeCoins(ExchangeRoad& t) {
  EXPECT_EQ(t.Post("/api/v1/wallets", json{{"name", "Sender"}}.dump())["status"], "success");
  t.Give("Sender", 300, 3, 0);
  const auto stored = t.RunTask("/api/v1/locker", {{"name", "Sender"}, {"amount", 3}});
  EXPECT_EQ(stored["status"], "completed") << stored.dump();
  // The code the wallet made is the caller's once its result was read: the
  // store's flight ends a moment later (a kill before that takes the coins
  // back, the value staying with the sender).
  const fs::path limbo = t.Folder("Sender", "Limbo");
  for (int k = 0; k < 1500 && !fs::is_empty(limbo); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fs::is_empty(limbo)) << "the store's flight never ended";
  return {"/api/v1/locker/" + stored["data"].value("transmit_code", ""), {{"name", "Main"}}, 3, 0};
}

// The fix of three coins of 1 that the last five servers failed.
Operation FixOfThreeFrackedCoins(ExchangeRoad& t) {
  const auto coins = t.Seed(400, 3, 0);
  testnet::Number other{};
  other.fill(0x5A);
  for (const auto& c : coins) {
    for (int i = 20; i < 25; ++i) t.net_->LedgerOf(i).Set(c.denomination, c.sn, other);
  }
  const auto imported = t.ImportCoins(coins);
  EXPECT_EQ(imported["data"]["pown_results"]["fracked"], 3.0) << imported.dump();
  return {"/api/v1/fix", {{"name", "Main"}}, 3, 3};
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

// An exchange that some servers apply and the others refuse outright.
struct Split {
  const char* name;
  std::function<Operation(ExchangeRoad&)> prepare;
  uint8_t group, command;
  int applying;     // the first servers apply it, the others refuse it
  bool killed;      // once the request reached all 25; else the appliers never answer
  size_t inFlight;  // coins in "Limbo" once it is interrupted
};

void PrintTo(const Split& c, std::ostream* os) { *os << c.name; }
std::pair<uint8_t, uint8_t> Request(const Split& c) { return {c.group, c.command}; }

class SplitExchange : public CountedRoad<Split> {
 protected:
  // The files of each folder of "Main", by name.
  std::map<std::string, std::set<std::string>> Files() const {
    std::map<std::string, std::set<std::string>> files;
    for (const char* folder : {"Bank", "Fracked", "Limbo", "Sent", "Counterfeit"}) {
      auto& names = files[folder];
      for (const auto& e : fs::directory_iterator(Folder(folder))) names.insert(e.path().filename());
    }
    return files;
  }
  // What every server holds for each coin that "Main" has a file of.
  std::map<std::pair<uint8_t, uint32_t>, std::vector<std::string>> Ledgers() const {
    std::map<std::pair<uint8_t, uint32_t>, std::vector<std::string>> held;
    for (const char* folder : {"Bank", "Fracked", "Limbo"}) {
      for (const auto& c : Coins(folder)) {
        auto& numbers = held[{c.denomination, c.sn}];
        if (!numbers.empty()) continue;
        for (int i = 0; i < 25; ++i) numbers.push_back(Held(i, c));
      }
    }
    return held;
  }
};

TEST_P(SplitExchange, SettlesByTheSideOfFourteenOrKeepsEveryFile) {
  const auto& c = GetParam();
  const auto op = c.prepare(*this);
  ASSERT_FALSE(HasFatalFailure());
  const auto only = std::pair{c.group, c.command};
  DeclineFrom(c.applying);
  for (int i = 0; i < c.applying && !c.killed; ++i) net_->SetFaults(i, {.unanswered = true, .onlyCommand = only});
  if (c.killed) {
    ASSERT_NO_FATAL_FAILURE(RunKilled(op, c.command, 25));
  } else {
    const auto task = RunTask(op.route, op.body);
    ASSERT_NE(task["status"], "running") << task.dump();
  }
  ExpectAppliedOfAll(c.applying);
  net_->ClearFaults();
  DeclineFrom(25);
  // A locker remove split at the servers is asked for again where the coins
  // are still in the locker: the wallet has the keys, and the caller asked
  // for the coins.
  const bool remove = c.command == kLockerRemoveCommand;
  // Refused by 14 servers that answered, a break or join is settled at
  // once; a remove that 11 carried out waits to be asked for again.
  ASSERT_EQ(Coins("Limbo").size(), !c.killed && c.applying <= 11 && !remove ? 0 : c.inFlight);
  const auto files = Files();
  const auto ledgers = Ledgers();
  // The start-up settles what it can of the flight left open.
  if (c.killed) {
    ASSERT_NO_FATAL_FAILURE(StartWallet());
  }

  ASSERT_NO_FATAL_FAILURE(FixAndCheck());
  if (c.applying >= 14 || remove) {
    ExpectSettled(op.value);
  } else if (c.applying <= 11) {
    ExpectSettled(op.before);
  } else {
    // Neither side has a quorum: the flight waits, every file where it was,
    // and no request touched its coins.
    EXPECT_EQ(Files(), files);
    EXPECT_EQ(Ledgers(), ledgers);
    EXPECT_NEAR(Wallet("Main")["balance"].get<double>(), op.before, 1e-9);
    ExpectNoAdjustment();
  }
  if (remove) {
    // Out of the locker at every server.
    int holding = 0;
    for (int i = 0; i < 25; ++i) holding += !lockers_->Stored(i).empty();
    EXPECT_EQ(holding, 0);
  }
}

// Each exchange split 13 to 12, 14 to 11 and 11 to 14, killed and answered
// only by the servers that refuse.
std::vector<Split> Splits() {
  struct Exchange {
    const char* name;
    std::function<Operation(ExchangeRoad&)> prepare;
    uint8_t group, command;
    size_t inFlight;
  };
  const Exchange exchanges[] = {
      {"Break", ExportOfAHalf, kGroupChange, kBreakCommand, 11},
      {"Join", JoinOfTenSmallCoins, kGroupChange, kJoinCommand, 11},
      {"LockerRemove", LockerRemoveOfThreeCoins, kGroupLocker, kLockerRemoveCommand, 3},
  };
  static const std::vector<std::string> names = [&] {
    std::vector<std::string> all;
    for (const auto& e : exchanges) {
      for (const char* split : {"13To12", "14To11", "11To14"}) {
        for (const char* how : {"Killed", "Unanswered"}) all.push_back(std::string(e.name) + split + how);
      }
    }
    return all;
  }();
  std::vector<Split> cases;
  for (const auto& e : exchanges) {
    for (int applying : {13, 14, 11}) {
      for (bool killed : {true, false}) {
        cases.push_back({names[cases.size()].c_str(), e.prepare, e.group, e.command, applying, killed, e.inFlight});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Exchanges, SplitExchange, ::testing::ValuesIn(Splits()),
                         [](const ::testing::TestParamInfo<Split>& info) { return std::string(info.param.name); });

// A locker remove of three coins that some servers answer, some carry out
// but answer only after the time-out, and the rest never see: whoever
// handed the coins over holds the wallet's numbers, and the recovery judges
// each server by what the remove sent.
struct RemoveSplit {
  const char* name;
  int answered, late, silent;  // servers 0.., then the late ones, then the silent ones
};

void PrintTo(const RemoveSplit& c, std::ostream* os) { *os << c.name; }

class RemoveSplitAtTheServers : public ExchangeRoad, public ::testing::WithParamInterface<RemoveSplit> {};

TEST_P(RemoveSplitAtTheServers, EndsWithTheCoinsInTheWalletUnderTheNumbersTheServersHold) {
  const auto& c = GetParam();
  const auto op = LockerRemoveOfThreeCoins(*this);
  ASSERT_FALSE(HasFatalFailure());
  const auto only = std::pair{kGroupLocker, kLockerRemoveCommand};
  for (int i = c.answered; i < c.answered + c.late; ++i) net_->SetFaults(i, {.unanswered = true, .onlyCommand = only});
  for (int i = c.answered + c.late; i < 25; ++i) net_->SetFaults(i, {.silent = true});
  const auto task = RunTask(op.route, op.body);
  ASSERT_NE(task["status"], "running") << task.dump();
  net_->ClearFaults();
  // Every server that carried the remove out holds the wallet's numbers.
  const auto heldByWallet = [&] {
    int servers = 0;
    for (int i = 0; i < 25; ++i) servers += lockers_->Stored(i).empty();
    return servers;
  };
  for (int k = 0; k < 3000 && heldByWallet() < c.answered + c.late; ++k) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(heldByWallet(), c.answered + c.late);

  const auto fixed = RunTask("/api/v1/fix", {{"name", "Main"}});
  ASSERT_EQ(fixed["status"], "completed") << fixed.dump();
  EXPECT_EQ(fixed["data"]["total_limbo_recovered"], uint64_t{300000000}) << fixed.dump();
  const auto health = RunTask("/api/v1/health", {{"name", "Main"}});
  ASSERT_EQ(health["status"], "completed") << health.dump();
  ExpectSettled(op.value);
  EXPECT_EQ(heldByWallet(), 25) << "a locker still holds a coin the wallet took out";

  // A second recovery finds nothing to do and says so.
  const auto again = RunTask("/api/v1/fix", {{"name", "Main"}});
  ASSERT_EQ(again["status"], "completed") << again.dump();
  EXPECT_EQ(again["data"]["total_limbo_recovered"], 0) << again.dump();
  ExpectSettled(op.value);
}

INSTANTIATE_TEST_SUITE_P(Splits, RemoveSplitAtTheServers,
                         ::testing::Values(RemoveSplit{"Answered13Late12", 13, 12, 0},
                                           RemoveSplit{"Answered13Late11Silent1", 13, 11, 1},
                                           RemoveSplit{"Answered8Late11Silent6", 8, 11, 6},
                                           RemoveSplit{"AllLate", 0, 25, 0}),
                         [](const ::testing::TestParamInfo<RemoveSplit>& info) { return std::string(info.param.name); });

// The landing of a break killed between two of its steps: the wallet never
// counts more than it holds, books no adjustment, and the recovery ends it
// as an uninterrupted landing ends.
class LandingKilled : public ExchangeRoad, public ::testing::WithParamInterface<const char*> {};

TEST_P(LandingKilled, CountsNoCoinTwiceAndTheRecoveryFinishesIt) {
  const auto op = ExportOfAHalf(*this);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NO_FATAL_FAILURE(StartWallet(GetParam()));
  const auto started = Post(op.route, op.body.dump());
  ASSERT_EQ(started["status"], "success") << started.dump();
  ASSERT_EQ(wallet_->Wait(60s), 128 + SIGKILL) << "the landing never came to " << GetParam();
  // The files as the kill left them (once the wallet runs again, its
  // start-up recovery moves them while they are read).
  EXPECT_LE(Value("Bank") + Value("Fracked"), op.value + 1e-9);
  ASSERT_NO_FATAL_FAILURE(StartWallet());
  EXPECT_LE(Wallet("Main")["balance"].get<double>(), op.value + 1e-9);
  ExpectNoAdjustment();

  ASSERT_NO_FATAL_FAILURE(FixAndCheck());
  EXPECT_EQ(Count("Main", "Fracked"), 0u);
  ExpectSettled(op.value);
}

// The steps of the landing of a break into ten coins: the coin broken
// leaves "Bank", the new coins are filed, their copies go, the copy of the
// coin broken, then the record.
INSTANTIATE_TEST_SUITE_P(Steps, LandingKilled,
                         ::testing::Values("write:Sent:1", "remove:Limbo:1", "remove:Limbo:10", "remove:Limbo:11",
                                           "remove:flight-:1"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* p = info.param; *p != '\0'; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

// A fix killed after its new numbers reached the coins' files but before
// its copies left "Limbo"; the recovery after it asks the servers while
// one of those the fix renumbered tells nothing: it does not answer the
// find, or it is silent from the start and the monitor excludes it, so
// that the find does not ask it. What that server holds is the number in
// the file, and it stays there: the copy's older number never replaces it.
struct UnheardServer {
  const char* name;
  testnet::Faults faults;  // server 20's, from before the restart
};

void PrintTo(const UnheardServer& c, std::ostream* os) { *os << c.name; }

class RecoveryWithoutAServer : public ExchangeRoad, public ::testing::WithParamInterface<UnheardServer> {};

TEST_P(RecoveryWithoutAServer, KeepsTheFilesNumberWhereTheServerToldNothing) {
  const auto op = FixOfThreeFrackedCoins(*this);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NO_FATAL_FAILURE(StartWallet("remove:Limbo:1"));
  const auto started = Post(op.route, op.body.dump());
  ASSERT_EQ(started["status"], "success") << started.dump();
  ASSERT_EQ(wallet_->Wait(60s), 128 + SIGKILL) << "the fix never came to the removal of its copies";
  ASSERT_EQ(Coins("Limbo").size(), 3u);
  // From before the restart: the start-up recovery of the flight and the
  // fix, whichever settles it, hear nothing from server 20.
  net_->SetFaults(20, GetParam().faults);
  ASSERT_NO_FATAL_FAILURE(StartWallet());
  const auto fixed = RunTask("/api/v1/fix", {{"name", "Main"}});
  ASSERT_EQ(fixed["status"], "completed") << fixed.dump();
  size_t files = 0;
  for (const char* folder : {"Bank", "Fracked"}) {
    for (const auto& coin : Coins(folder)) {
      ++files;
      EXPECT_EQ(coin.ans[20], Held(20, coin)) << coin.sn << " in " << folder;
    }
  }
  EXPECT_EQ(files, 3u);
  net_->ClearFaults();
  ASSERT_NO_FATAL_FAILURE(FixAndCheck());
  ExpectSettled(op.value);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, RecoveryWithoutAServer,
    ::testing::Values(UnheardServer{"NoAnswerToTheFind", {.unanswered = true, .onlyCommand = std::pair{kGroupHealing, kFindCommand}}},
                      UnheardServer{"ExcludedByTheMonitor", {.silent = true}}),
    [](const ::testing::TestParamInfo<UnheardServer>& info) { return std::string(info.param.name); });

// A recovery killed between two of its steps, and the one after it.
struct KilledRecovery {
  const char* name;
  Interruption interruption;  // a killed one
  const char* point;          // the recovery's file operation it is killed at
};

void PrintTo(const KilledRecovery& c, std::ostream* os) { *os << c.name; }
std::pair<uint8_t, uint8_t> Request(const KilledRecovery& c) { return Request(c.interruption); }

using RecoveryKilled = CountedRoad<KilledRecovery>;

TEST_P(RecoveryKilled, TheNextRecoveryEndsAsAnUninterruptedOne) {
  const auto& c = GetParam();
  const auto& i = c.interruption;
  const auto op = i.prepare(*this);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NO_FATAL_FAILURE(RunKilled(op, i.command, i.servers));
  ExpectApplied(i.servers);

  ASSERT_EQ(Coins("Limbo").size(), i.inFlight);
  // The restart's recovery of the flight left open is killed at the point.
  ASSERT_NO_FATAL_FAILURE(StartUpKilledAt(c.point));

  ASSERT_NO_FATAL_FAILURE(StartWallet());
  ASSERT_NO_FATAL_FAILURE(FixAndCheck());
  EXPECT_EQ(Count("Main", "Fracked"), 0u);
  ExpectSettled(op.value);
}

const Interruption kBreakKilled{"BreakKilled", ExportOfAHalf, kGroupChange, kBreakCommand, true, 11};
const Interruption kFixKilled{"FixKilled", FixOfThreeFrackedCoins, kGroupHealing, kFixCommand, true, 3, 5};

INSTANTIATE_TEST_SUITE_P(
    Points, RecoveryKilled,
    ::testing::Values(
        // The coin given up on its way to "Sent", the new coins half filed,
        // their copies half removed.
        KilledRecovery{"BreakAtTheMoveToSent", kBreakKilled, "write:Sent:1"},
        KilledRecovery{"BreakAtTheFirstCopyRemoved", kBreakKilled, "remove:Limbo:1"},
        KilledRecovery{"BreakAtTheSixthCopyRemoved", kBreakKilled, "remove:Limbo:6"},
        // The renumbered coins: their files rewritten where they lie and
        // half moved to "Bank", the copies half removed.
        KilledRecovery{"FixAtTheFirstCopyRemoved", kFixKilled, "remove:Limbo:1"},
        KilledRecovery{"FixAtTheFirstFileRewritten", kFixKilled, "write:Fracked:1"},
        KilledRecovery{"FixAtTheLastFileMoved", kFixKilled, "rename:Fracked:3"}),
    [](const ::testing::TestParamInfo<KilledRecovery>& info) { return std::string(info.param.name); });

// The flights a killed process left open are settled by the next start,
// without a repair.
using RestartSettles = Interrupted;

TEST_P(RestartSettles, TheFlightsLeftOpenWithoutARepair) {
  const auto op = Interrupt();
  ASSERT_FALSE(HasFatalFailure());
  ExpectLimboEmptied();
  ExpectSettled(op.value);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, RestartSettles,
    ::testing::Values(Interruption{"BreakKilled", ExportOfAHalf, kGroupChange, kBreakCommand, true, 11},
                      Interruption{"JoinKilled", JoinOfTenSmallCoins, kGroupChange, kJoinCommand, true, 11},
                      Interruption{"LockerRemoveKilled", LockerRemoveOfThreeCoins, kGroupLocker,
                                   kLockerRemoveCommand, true, 3},
                      Interruption{"FixKilled", FixOfThreeFrackedCoins, kGroupHealing, kFixCommand, true, 3, 5}),
    [](const ::testing::TestParamInfo<Interruption>& info) { return std::string(info.param.name); });

// Where no server answers at the restart, the flights wait, every file
// where it was; the next start with the servers back settles them.
using RestartWithoutServers = Interrupted;

TEST_P(RestartWithoutServers, LeavesTheFlightsWaitingUntilTheNextStart) {
  const auto& c = GetParam();
  const auto op = c.prepare(*this);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NO_FATAL_FAILURE(RunKilled(op, c.command, c.servers));
  ExpectApplied(c.servers);
  for (int i = 0; i < 25; ++i) net_->SetFaults(i, {.refuse = true});
  ASSERT_NO_FATAL_FAILURE(StartWallet());
  const auto looked = [&] { return ReadFile(root_ / "main.log").find(kFlightsLookedAt) != std::string::npos; };
  for (int k = 0; k < 1500 && !looked(); ++k) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(looked()) << "the start-up never looked at the flights";
  EXPECT_EQ(Coins("Limbo").size(), c.inFlight);
  EXPECT_NEAR(Wallet("Main")["balance"].get<double>(), op.before, 1e-9);

  net_->ClearFaults();
  ASSERT_NO_FATAL_FAILURE(StartWallet());
  ExpectLimboEmptied();
  ExpectSettled(op.value);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, RestartWithoutServers,
    ::testing::Values(Interruption{"BreakKilled", ExportOfAHalf, kGroupChange, kBreakCommand, true, 11}),
    [](const ::testing::TestParamInfo<Interruption>& info) { return std::string(info.param.name); });

// The coin that keys every request, given up in an exchange on "Default"
// that the servers applied before the wallet was killed: the servers no
// longer know it. After the restart every request works, and the value
// of "Default" is counted once.
struct GivenUpKey {
  const char* name;
  std::function<Operation(ExchangeRoad&)> prepare;  // an operation on "Default"
  uint8_t group, command;
};

void PrintTo(const GivenUpKey& c, std::ostream* os) { *os << c.name; }
std::pair<uint8_t, uint8_t> Request(const GivenUpKey& c) { return {c.group, c.command}; }

class KeyCoinGivenUp : public CountedRoad<GivenUpKey> {
 protected:
  // The coin ".encryption" names.
  std::pair<int, uint32_t> CachedKey() const {
    const std::string text = ReadFile(root_ / "Wallets" / "Default" / ".encryption");
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return {-1, 0};
    return {std::stoi(text.substr(0, colon)), static_cast<uint32_t>(std::stoul(text.substr(colon + 1)))};
  }
};

TEST_P(KeyCoinGivenUp, EveryRequestAfterTheRestartWorks) {
  const auto& c = GetParam();
  ASSERT_EQ(Post("/api/v1/wallets", json{{"name", "Other"}}.dump())["status"], "success");
  const auto op = c.prepare(*this);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NO_FATAL_FAILURE(RunKilled(op, c.command, 25));
  ExpectApplied(25);
  ASSERT_NO_FATAL_FAILURE(StartWallet());

  // Requests of another wallet, keyed by a coin of "Default".
  const auto others = Seed(700, 2, 0);
  const auto imported = ImportCoins(others, "Other");
  ASSERT_EQ(imported["status"], "completed") << imported.dump();
  EXPECT_EQ(imported["data"]["pown_results"]["authentic"], 2.0) << imported.dump();
  EXPECT_EQ(Count("Other", "Limbo"), 0u);
  EXPECT_EQ(Count("Other", "Bank"), 2u);
  const auto health = RunTask("/api/v1/health", {{"name", "Other"}});
  ASSERT_EQ(health["status"], "completed") << health.dump();
  EXPECT_NEAR(health["data"]["total_authentic"].get<double>(), 2, 1e-9);
  const auto fixed = RunTask("/api/v1/fix", {{"name", "Default"}});
  ASSERT_EQ(fixed["status"], "completed") << fixed.dump();

  // "Default" holds its value once, every coin under the numbers the
  // servers hold, and the coin that keys requests is one of them.
  ExpectLimboEmptied("Default");
  double value = 0;
  const auto bank = Coins("Default", "Bank");
  for (const auto& coin : bank) {
    value += std::pow(10.0, static_cast<int8_t>(coin.denomination));
    for (int i = 0; i < 25; ++i) EXPECT_EQ(coin.ans[i], Held(i, coin)) << coin.sn << " at " << i;
  }
  EXPECT_NEAR(value, op.value, 1e-9);
  EXPECT_EQ(Count("Default", "Fracked"), 0u);
  const auto def = Wallet("Default");
  EXPECT_NEAR(def["balance"].get<double>(), op.value, 1e-9);
  for (const auto& t : def["transactions"]) EXPECT_NE(t["message"], "Balance Adjustment") << t.dump();
  const auto key = CachedKey();
  EXPECT_TRUE(std::any_of(bank.begin(), bank.end(), [&](const auto& coin) {
    return coin.denomination == key.first && coin.sn == key.second;
  })) << "keyed by " << key.first << ":" << key.second;
}

// "Default" holds one coin of 1, the one that keys every request; an
// operation of 0.5 breaks it.
Operation ExportOfAHalfFromDefault(ExchangeRoad& t) {
  t.Give("Default", 500, 1, 0);
  return {"/api/v1/export",
          {{"name", "Default"}, {"amount", 0.5}, {"type", "bin"}, {"folder", t.out_.string()}}, 1, 1};
}
Operation TransferOfAHalfFromDefault(ExchangeRoad& t) {
  t.Give("Default", 510, 1, 0);
  return {"/api/v1/transfer", {{"srcname", "Default"}, {"dstname", "Main"}, {"amount", 0.5}}, 1, 1};
}
// 21 coins of 0.01; the first of them keys every request and is joined.
Operation JoinInDefault(ExchangeRoad& t) {
  t.Give("Default", 520, 21, 254);
  return {"/api/v1/join", {{"name", "Default"}}, 0.21, 0.21};
}

INSTANTIATE_TEST_SUITE_P(
    Operations, KeyCoinGivenUp,
    ::testing::Values(GivenUpKey{"BreakOfAnExport", ExportOfAHalfFromDefault, kGroupChange, kBreakCommand},
                      GivenUpKey{"BreakOfATransfer", TransferOfAHalfFromDefault, kGroupChange, kBreakCommand},
                      GivenUpKey{"Join", JoinInDefault, kGroupChange, kJoinCommand}),
    [](const ::testing::TestParamInfo<GivenUpKey>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bd::app::testing::interrupted
