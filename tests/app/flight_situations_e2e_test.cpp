// End-to-end tests of exchanges with the servers that went wrong in ways
// the wallet once settled badly: a store, a remove, a break or a conversion
// split between servers that take it, refuse it, answer an error or answer
// late; the program killed in the middle, or killed after the exchange
// before anyone read its result; a copy in "Limbo" cut short; servers down
// at the restart. The real program against the local test network, driven
// over HTTP. Each ends sound: the value whole in the wallet under numbers
// the servers hold and no locker keeps, or booked as gone where someone
// else can take it; a conversion ends converted or still legacy.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <csignal>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/app/main_road.h"
#include "tests/support/issuer.h"
#include "tests/support/service_commands.h"
#include "tests/support/verdicts.h"

// A namespace of its own: the suites of this folder share unity batches.
namespace bd::app::testing::situations {

namespace {

constexpr uint8_t kGroupHealing = 2;
constexpr uint8_t kFind = 60;
constexpr uint8_t kGroupLocker = 8;
constexpr uint8_t kStore = 82;
constexpr uint8_t kRemove = 84;
constexpr uint8_t kGroupChange = 9;
constexpr uint8_t kBreak = 92;
constexpr uint8_t kGroupShard = 10;
constexpr uint8_t kSwitchShard = 170;
constexpr uint8_t kPickup = 171;
// What the start-up logs once it has looked at the flights left open.
constexpr const char* kFlightsLookedAt = "Flights left open looked at";

// What one server does with the requests of a command.
enum class Act {
  Apply,    // carries it out and answers
  Decline,  // refuses it outright: "all fail", nothing applied
  Error,    // answers a status that is neither a pass nor a refusal, nothing applied
};

// The first `n` servers act so, then the next ones of the list.
using Acts = std::array<Act, testnet::kServers>;
Acts Split(std::initializer_list<std::pair<int, Act>> runs) {
  Acts acts;
  acts.fill(Act::Apply);
  int at = 0;
  for (const auto& [n, act] : runs) {
    for (int k = 0; k < n && at < testnet::kServers; ++k) acts[at++] = act;
  }
  return acts;
}

// The value of coins in whole coins, by their denomination codes.
double ValueOf(const std::vector<FixtureCoin>& coins) {
  double v = 0;
  for (const auto& c : coins) v += std::pow(10.0, static_cast<int8_t>(c.denomination));
  return v;
}

// The wallet's log: what it books as stored in lockers.
double StoredByTheLog(const json& wallet) {
  double put = 0;
  for (const auto& t : wallet["transactions"]) {
    if (t["type"] == "PutToLocker") put += t["amount"].get<double>();
  }
  return put;
}

class FlightRoad : public MainRoad {
 protected:
  // Five seconds for an answer, so that a late answer costs little and every
  // other answer comes in time on a busy machine.
  FlightRoad()
      : MainRoad(Road{.config = "  max_notes_to_send = 30\n  default_timeout_mult = 50\n",
                      .wallets = {"Alice", "Bob"}}) {}

  void SetUp() override {
    MainRoad::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    lockers_ = testnet::RegisterServiceCommands(*net_);
    testnet::Number admin{};
    admin.fill(0x3C);
    issuer_ = testnet::Issuer::Install(*net_, admin);
  }

  // --- the servers ---

  // The command's handler replaced by one where each server acts as
  // `acts` says, counting the requests handled.
  void Route(uint8_t group, uint8_t command, const Acts& acts) {
    const auto key = std::pair{group, command};
    if (!original_.contains(key)) {
      auto inner = net_->HandlerOf(group, command);
      ASSERT_TRUE(inner) << int(group) << "/" << int(command);
      original_[key] = *inner;
    }
    auto& handled = handled_[key];
    if (!handled) handled = std::make_shared<std::atomic<int>>(0);
    net_->Register(group, command, [inner = original_[key], group, acts, handled](testnet::ServerView s,
                                                                            const testnet::Request& r) {
      // A refusal of the shard commands is their "fail"; the others' is "all fail".
      testnet::Answer answer{group == kGroupShard ? testnet::kStatusFail : testnet::kStatusAllFail, {}};
      if (acts[s.index] == Act::Apply) answer = inner(s, r);
      if (acts[s.index] == Act::Error) answer = {testnet::kStatusInvalidCommand, {}};
      ++*handled;
      return answer;
    });
  }
  // The command's own handler back.
  void Restore(uint8_t group, uint8_t command) {
    const auto it = original_.find({group, command});
    ASSERT_NE(it, original_.end());
    net_->Register(group, command, it->second);
  }
  // Waits until `servers` requests of a routed command (or more: a
  // recovery may send it again) were handled.
  void ExpectHandled(uint8_t group, uint8_t command, int servers) {
    const auto& handled = handled_[{group, command}];
    ASSERT_TRUE(handled);
    for (int k = 0; k < 3000 && *handled < servers; ++k) std::this_thread::sleep_for(20ms);
    ASSERT_GE(handled->load(), servers);
  }
  // Each server's answers to a find leave a coin that sits in one of its
  // lockers out: it holds it under none of the numbers asked about. The
  // protocol does not say how a find reports such a coin.
  void FindLeavesLockedCoinsOut() {
    auto inner = net_->HandlerOf(kGroupHealing, kFind);
    ASSERT_TRUE(inner);
    net_->Register(kGroupHealing, kFind, [inner = *inner, lockers = lockers_](testnet::ServerView s,
                                                                               const testnet::Request& r) {
      namespace svc = testnet::service;
      constexpr size_t kRecord = 5 + 2 * 16;
      testnet::Answer a = inner(s, r);
      if (a.status != svc::kStatusFindNone && a.status != svc::kStatusFindAn && a.status != svc::kStatusFindPan &&
          a.status != svc::kStatusFindMix) {
        return a;
      }
      // Per record: 0 neither number, 1 the first, 2 the second.
      const size_t n = r.body.size() / kRecord;
      std::vector<uint8_t> held(n, 0);
      for (size_t i = 0; i < n; ++i) {
        if (a.status == svc::kStatusFindAn) held[i] = 1;
        if (a.status == svc::kStatusFindPan) held[i] = 2;
        if (a.status == svc::kStatusFindMix && i < a.body.size()) held[i] = a.body[i];
      }
      const auto stored = lockers->Stored(s.index);
      for (size_t i = 0; i < n; ++i) {
        if (stored.contains(svc::ReadCoin(r.body.data() + i * kRecord))) held[i] = 0;
      }
      auto all = [&](uint8_t v) { return std::all_of(held.begin(), held.end(), [v](uint8_t h) { return h == v; }); };
      if (all(0)) return testnet::Answer{svc::kStatusFindNone, {}};
      if (all(1)) return testnet::Answer{svc::kStatusFindAn, {}};
      if (all(2)) return testnet::Answer{svc::kStatusFindPan, {}};
      return testnet::Answer{svc::kStatusFindMix, testnet::Bytes(held.begin(), held.end())};
    });
  }
  // The servers whose lockers hold n coins.
  int Holding(size_t n) const {
    int servers = 0;
    for (int i = 0; i < testnet::kServers; ++i) servers += lockers_->Stored(i).size() == n;
    return servers;
  }
  void ExpectHolding(size_t n, int servers) {
    for (int k = 0; k < 3000 && Holding(n) < servers; ++k) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(Holding(n), servers) << "servers whose lockers hold " << n << " coins";
  }

  // --- the wallet ---

  // Coins of 1, 0.1 and 0.01 imported into a wallet.
  std::vector<FixtureCoin> GiveThree(const std::string& wallet, uint32_t firstSn) {
    std::vector<FixtureCoin> coins;
    for (const uint8_t den : {uint8_t{0}, uint8_t{255}, uint8_t{254}}) coins.push_back(Seed(firstSn + den, 1, den)[0]);
    const auto task = ImportCoins(coins, wallet);
    EXPECT_EQ(task["status"], "completed") << task.dump();
    return coins;
  }
  // Starts the program with a kill point, posts the route and waits for
  // the kill.
  void RunKilled(const std::string& point, const std::string& route, const json& body) {
    ASSERT_NO_FATAL_FAILURE(StartWallet(point));
    const auto started = Post(route, body.dump());
    ASSERT_EQ(started["status"], "success") << started.dump();
    ASSERT_EQ(wallet_->Wait(60s), 128 + SIGKILL) << "never came to " << point;
  }
  // Starts the program again and waits until its start-up has looked at
  // the flights left open.
  void Restart() {
    const size_t from = ReadFile(root_ / "main.log").size();
    ASSERT_NO_FATAL_FAILURE(StartWallet());
    const auto looked = [&] {
      const std::string log = ReadFile(root_ / "main.log");
      return log.size() > from && log.find(kFlightsLookedAt, from) != std::string::npos;
    };
    for (int k = 0; k < 3000 && !looked(); ++k) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(looked()) << "the start-up never looked at the flights";
  }
  // The repair of a wallet, then its health check, both completed.
  void FixAndCheck(const std::string& wallet) {
    const auto fixed = RunTask("/api/v1/fix", {{"name", wallet}});
    ASSERT_EQ(fixed["status"], "completed") << fixed.dump();
    const auto health = RunTask("/api/v1/health", {{"name", wallet}});
    ASSERT_EQ(health["status"], "completed") << health.dump();
  }
  double Value(const std::string& wallet, const char* folder) const { return ValueOf(Coins(wallet, folder)); }

  // The wallet holds `value` whole and nothing in flight: "Bank" and
  // "Fracked" hold it, each coin once, under numbers its servers hold (all
  // 25 in "Bank", 14 or more in "Fracked") and in no server's locker; no
  // coin was condemned, and the balance is that value.
  void ExpectWhole(const std::string& wallet, double value) {
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(Folder(wallet, "Limbo"))) left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << "left in flight: " << json(left).dump();
    EXPECT_EQ(Count(wallet, "Counterfeit"), 0u);
    EXPECT_NEAR(Value(wallet, "Bank") + Value(wallet, "Fracked"), value, 1e-9);
    std::set<std::pair<uint8_t, uint32_t>> seen;
    for (const char* folder : {"Bank", "Fracked"}) {
      for (const auto& coin : Coins(wallet, folder)) {
        EXPECT_TRUE(seen.insert({coin.denomination, coin.sn}).second) << coin.sn << " twice";
        int held = 0;
        for (int i = 0; i < testnet::kServers; ++i) {
          held += coin.ans[i] == Held(i, coin);
          EXPECT_FALSE(lockers_->Stored(i).contains({coin.denomination, coin.sn}))
              << coin.sn << " in a locker at " << i;
        }
        EXPECT_GE(held, std::string(folder) == "Bank" ? 25 : 14) << coin.sn << " in " << folder;
      }
    }
    EXPECT_NEAR(Wallet(wallet)["balance"].get<double>(), value, 1e-9);
  }

  // --- conversions ---

  // Legacy coins worth 25, 5 and 5 that every server knows, in a stack
  // in the user's folder: 35 coins, which become three of 10 and five of 1.
  std::string LegacyStack() {
    legacy_ = {fixtures::Coin(5000000, 1, 1), fixtures::Coin(3000000, 1, 1), fixtures::Coin(3000001, 1, 1)};
    for (const auto& c : legacy_) {
      EXPECT_TRUE(issuer_->SeedLegacy(1, static_cast<uint8_t>(brisel::GetLegacyDenomination(c.sn)), c.sn, c.ans));
    }
    return Write("legacy.json", fixtures::ToBytes(fixtures::JsonStackText(legacy_)));
  }
  static constexpr double kLegacyValue = 35;
  json ImportBody(const std::string& stack) const {
    return {{"name", "Alice"}, {"items", json::array({FileItem(stack)})}};
  }
  // Servers that still know a legacy coin.
  int KnowingLegacy(const FixtureCoin& c) const {
    int servers = 0;
    const auto den = static_cast<uint8_t>(brisel::GetLegacyDenomination(c.sn));
    for (int i = 0; i < testnet::kServers; ++i) servers += issuer_->KnowsLegacy(i, 1, den, c.sn);
    return servers;
  }
  // The conversion ended one way or the other: Alice holds the 35 coins
  // under numbers the servers hold, or the servers still know the legacy
  // coins, Alice holds nothing of them, and a conversion now makes them
  // whole.
  void ExpectConvertedOrStillLegacy(const std::string& stack) {
    if (Value("Alice", "Bank") + Value("Alice", "Fracked") > 0) {
      ExpectWhole("Alice", kLegacyValue);
      return;
    }
    for (const auto& c : legacy_) {
      EXPECT_EQ(KnowingLegacy(c), testnet::kServers) << "neither converted nor legacy: " << c.sn;
    }
    ExpectWhole("Alice", 0);
    if (HasFailure()) return;
    const auto again = RunTask("/api/v1/import", ImportBody(stack));
    ASSERT_EQ(again["status"], "completed") << again.dump();
    ASSERT_NO_FATAL_FAILURE(FixAndCheck("Alice"));
    ExpectWhole("Alice", kLegacyValue);
  }

  // The servers took the legacy coins, and their offer never reached the
  // wallet: no command asks a server again for the offer of a switch it
  // made, so no wallet can claim the new coins. The conversion waits, and
  // says so; Alice counts nothing of it, and keeps the legacy coins with
  // the numbers that prove them beside the record.
  void ExpectWaitingForALostOffer() {
    const auto fixed = RunTask("/api/v1/fix", {{"name", "Alice"}});
    ASSERT_EQ(fixed["status"], "completed") << fixed.dump();
    const auto waiting = fixed["data"].value("flights_waiting", json::array());
    EXPECT_TRUE(std::any_of(waiting.begin(), waiting.end(), [](const json& why) {
      return why.get<std::string>().find("offer") != std::string::npos;
    })) << fixed.dump();
    EXPECT_NEAR(Value("Alice", "Bank") + Value("Alice", "Fracked"), 0, 1e-9);
    EXPECT_NEAR(Wallet("Alice")["balance"].get<double>(), 0, 1e-9);
    std::string kept;
    for (const auto& e : fs::directory_iterator(Folder("Alice", "Limbo"))) {
      if (e.path().extension() == ".legacy") kept += ReadFile(e.path());
    }
    for (const auto& c : legacy_) {
      for (int i = 0; i < testnet::kServers; ++i) {
        const auto n = testnet::NumberFromHex(c.ans[i]);
        ASSERT_TRUE(n);
        EXPECT_NE(kept.find(std::string(n->begin(), n->end())), std::string::npos)
            << "legacy coin " << c.sn << ": its number at " << i << " is not kept";
      }
    }
  }

  std::shared_ptr<const testnet::LockerView> lockers_;
  std::shared_ptr<testnet::Issuer> issuer_;
  std::vector<FixtureCoin> legacy_;
  std::map<std::pair<uint8_t, uint8_t>, testnet::Handler> original_;
  std::map<std::pair<uint8_t, uint8_t>, std::shared_ptr<std::atomic<int>>> handled_;
};

// --- a store under a code the wallet made ---

// The store of 1 + 0.1 + 0.01 under a code the wallet made: how the
// servers take it, whether the program is killed once the store reached
// them all, how many servers are down when it starts again, and how a find
// reports a coin in a locker.
struct OwnCodeStore {
  const char* name;
  Acts acts;                // of the store's servers
  int storing;              // servers that store the coins
  bool killed;              // before any answer was read; else answered
  int downAtRestart = 0;    // the first servers, down until the start-up has looked
  bool findLeavesOut = false;
};

void PrintTo(const OwnCodeStore& c, std::ostream* os) { *os << c.name; }

class StoreUnderTheWalletsCode : public FlightRoad, public ::testing::WithParamInterface<OwnCodeStore> {};

// Nobody but the wallet had the code: whatever the servers did, the coins
// end in Alice's wallet, out of every locker.
TEST_P(StoreUnderTheWalletsCode, EndsWithTheCoinsBackInTheWallet) {
  const auto& c = GetParam();
  const auto coins = GiveThree("Alice", 6200);
  if (c.findLeavesOut) {
    ASSERT_NO_FATAL_FAILURE(FindLeavesLockedCoinsOut());
  }
  ASSERT_NO_FATAL_FAILURE(Route(kGroupLocker, kStore, c.acts));
  const json store{{"name", "Alice"}, {"amount", 1.11}};
  if (c.killed) {
    ASSERT_NO_FATAL_FAILURE(RunKilled("send:82:25", "/api/v1/locker", store));
    ASSERT_NO_FATAL_FAILURE(ExpectHandled(kGroupLocker, kStore, testnet::kServers));
  } else {
    const auto task = RunTask("/api/v1/locker", store);
    ASSERT_NE(task["status"], "running") << task.dump();
  }
  ASSERT_NO_FATAL_FAILURE(Restore(kGroupLocker, kStore));
  if (c.killed) {
    // What the kill left at the servers (an answered store is settled by
    // then, and may have taken the coins back already).
    ASSERT_NO_FATAL_FAILURE(ExpectHolding(3, c.storing));
    for (int i = 0; i < c.downAtRestart; ++i) net_->SetFaults(i, {.refuse = true});
    ASSERT_NO_FATAL_FAILURE(Restart());
    net_->ClearFaults();
  }
  for (int round = 0; round < 2; ++round) ASSERT_NO_FATAL_FAILURE(FixAndCheck("Alice"));

  ExpectWhole("Alice", ValueOf(coins));
  EXPECT_EQ(Holding(0), testnet::kServers) << "a locker keeps coins whose code only the wallet had";
  EXPECT_NEAR(StoredByTheLog(Wallet("Alice")), 0, 1e-9) << "booked as stored";
}

INSTANTIATE_TEST_SUITE_P(
    Splits, StoreUnderTheWalletsCode,
    ::testing::Values(
        OwnCodeStore{"Stored13Refused12", Split({{13, Act::Apply}, {12, Act::Decline}}), 13, false},
        OwnCodeStore{"Stored12Refused13", Split({{12, Act::Apply}, {13, Act::Decline}}), 12, false},
        // Killed with 13 stored: the other 12 never answer, as if never asked.
        OwnCodeStore{"Stored13KilledBeforeTheOthers", Split({{13, Act::Apply}, {12, Act::Decline}}), 13, true},
        OwnCodeStore{"NothingStoredKilledAnd12DownAtTheRestart", Split({{25, Act::Decline}}), 0, true, 12},
        OwnCodeStore{"AllStoredKilledAndTheFindSaysHeldUnderNone", Split({}), 25, true, 0, true}),
    [](const ::testing::TestParamInfo<OwnCodeStore>& info) { return std::string(info.param.name); });

// A store under the wallet's own code that every server took and answered;
// the program dies after the task has ended, before anyone read the result
// that carries the code. The next start takes the coins back.
TEST_F(FlightRoad, AStoreWhoseResultNobodyReadIsTakenBackAfterACrash) {
  const auto coins = GiveThree("Alice", 6300);
  const auto started = Post("/api/v1/locker", json{{"name", "Alice"}, {"amount", 1.11}}.dump());
  ASSERT_EQ(started["status"], "success") << started.dump();
  // The store has ended once a second store is no longer refused as one
  // that runs beside it (this one asks for more than Alice has); then the
  // process dies.
  const auto running = [&] {
    const auto probe = RunTask("/api/v1/locker", {{"name", "Alice"}, {"amount", 1000}});
    return probe["data"].value("message", "").find("Another task is running") != std::string::npos;
  };
  for (int k = 0; k < 3000 && running(); ++k) std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(running()) << "the store never ended";
  wallet_->Kill();
  ASSERT_EQ(Holding(3), testnet::kServers);

  ASSERT_NO_FATAL_FAILURE(Restart());
  ASSERT_NO_FATAL_FAILURE(FixAndCheck("Alice"));
  ExpectWhole("Alice", ValueOf(coins));
  EXPECT_EQ(Holding(0), testnet::kServers) << "the locker keeps coins whose code nobody has";
}

// --- a store under the caller's code ---

// 13 servers store and answer, 12 store and answer late: the outcome is
// unknown, and the coins are out of Alice's balance. Bob, who has the
// code, takes them out and gives them back to Alice by a transfer; then
// Alice's repair settles the store. Alice holds the coins once, under
// Bob's numbers, and the store is booked once.
TEST_F(FlightRoad, CoinsTakenOutByTheCodesHolderAndGivenBackStayInTheWallet) {
  const auto coins = GiveThree("Alice", 6400);
  for (int i = 13; i < testnet::kServers; ++i) {
    net_->SetFaults(i, {.unanswered = true, .onlyCommand = std::pair{kGroupLocker, kStore}});
  }
  const auto stored = RunTask("/api/v1/locker", {{"name", "Alice"}, {"amount", 1.11}, {"transmit_code", "KMN-PQRY"}});
  ASSERT_EQ(stored["status"], "completed") << stored.dump();
  ASSERT_NO_FATAL_FAILURE(ExpectHolding(3, testnet::kServers));
  net_->ClearFaults();

  const auto removed = RunTask("/api/v1/locker/KMN-PQRY", {{"name", "Bob"}});
  ASSERT_EQ(removed["status"], "completed") << removed.dump();
  const auto moved = RunTask("/api/v1/transfer", {{"srcname", "Bob"}, {"dstname", "Alice"}, {"amount", 1.11}});
  ASSERT_EQ(moved["status"], "completed") << moved.dump();

  ASSERT_NO_FATAL_FAILURE(FixAndCheck("Alice"));
  ExpectWhole("Alice", ValueOf(coins));
  ExpectWhole("Bob", 0);
  EXPECT_NEAR(StoredByTheLog(Wallet("Alice")), ValueOf(coins), 1e-9);
}

// --- a remove ---

// Bob takes coins out of a locker; 13 servers hand them over, 11 refuse,
// one answers an error. Bob has the keys: the coins end in his wallet,
// out of the locker at every server.
TEST_F(FlightRoad, ARemoveSplitWithAnErrorEndsInTheWallet) {
  const auto coins = GiveThree("Alice", 6500);
  const auto stored = RunTask("/api/v1/locker", {{"name", "Alice"}, {"amount", 1.11}, {"transmit_code", "KMN-PQRX"}});
  ASSERT_EQ(stored["status"], "completed") << stored.dump();
  ASSERT_NO_FATAL_FAILURE(Route(kGroupLocker, kRemove, Split({{13, Act::Apply}, {11, Act::Decline}, {1, Act::Error}})));
  const auto removed = RunTask("/api/v1/locker/KMN-PQRX", {{"name", "Bob"}});
  ASSERT_NE(removed["status"], "running") << removed.dump();
  ASSERT_NO_FATAL_FAILURE(Restore(kGroupLocker, kRemove));

  for (int round = 0; round < 2; ++round) ASSERT_NO_FATAL_FAILURE(FixAndCheck("Bob"));
  ExpectWhole("Bob", ValueOf(coins));
  ExpectWhole("Alice", 0);
  EXPECT_EQ(Holding(0), testnet::kServers) << "a locker still holds a coin Bob took out";
}

// --- a break ---

// An export of 0.5 from Alice's one coin of 1: a break at the servers,
// killed once all 25 took it.
class BrokenCoin : public FlightRoad {
 protected:
  void BreakKilled() {
    Give("Alice", 6600, 1, 0);
    const fs::path out = home_.path() / "out";
    fs::create_directories(out);
    ASSERT_NO_FATAL_FAILURE(Route(kGroupChange, kBreak, Split({})));
    ASSERT_NO_FATAL_FAILURE(RunKilled(
        "send:92:25", "/api/v1/export",
        {{"name", "Alice"}, {"amount", 0.5}, {"type", "bin"}, {"folder", out.string()}}));
    ASSERT_NO_FATAL_FAILURE(ExpectHandled(kGroupChange, kBreak, testnet::kServers));
    // The ten new coins and the copy of the coin broken.
    ASSERT_EQ(Coins("Alice", "Limbo").size(), 11u);
  }
};

// The copy of the coin given up is cut short: it counts no longer beside
// the ten coins that replaced it.
TEST_F(BrokenCoin, ACopyCutShortLeavesTheValueCountedOnce) {
  ASSERT_NO_FATAL_FAILURE(BreakKilled());
  size_t cut = 0;
  for (const auto& e : fs::directory_iterator(Folder("Alice", "Limbo"))) {
    if (e.path().extension() != ".bin") continue;
    const std::string text = ReadFile(e.path());
    const auto coins = fixtures::ParseCurrentFile(fixtures::Bytes(text.begin(), text.end()));
    if (!coins || coins->size() != 1 || coins->front().sn != 6600) continue;
    fs::resize_file(e.path(), text.size() / 2);
    ++cut;
  }
  ASSERT_EQ(cut, 1u);

  ASSERT_NO_FATAL_FAILURE(Restart());
  for (int round = 0; round < 2; ++round) ASSERT_NO_FATAL_FAILURE(FixAndCheck("Alice"));
  ExpectWhole("Alice", 1);
}

// Twelve servers are down when the program starts again: the flight waits,
// rightly. Once they are back, a repair asks them again and settles it.
TEST_F(BrokenCoin, ARepairAsksTheServersThatWereDownAgain) {
  ASSERT_NO_FATAL_FAILURE(BreakKilled());
  for (int i = 0; i < 12; ++i) net_->SetFaults(i, {.refuse = true});
  ASSERT_NO_FATAL_FAILURE(Restart());
  EXPECT_EQ(Coins("Alice", "Limbo").size(), 11u) << "settled without a quorum";
  EXPECT_NEAR(Wallet("Alice")["balance"].get<double>(), 1, 1e-9);
  net_->ClearFaults();

  const auto fixed = RunTask("/api/v1/fix", {{"name", "Alice"}});
  ASSERT_EQ(fixed["status"], "completed") << fixed.dump();
  ExpectWhole("Alice", 1);
}

// --- a conversion of legacy coins ---

// The conversion killed once one of its requests reached servers: the
// shard switch all 25, the pick-up 1, 13 or 25 (the others never take it).
struct KilledConversion {
  const char* name;
  uint8_t command;
  int reached;
  bool offerLost = false;  // the switch's answers were never read
};

void PrintTo(const KilledConversion& c, std::ostream* os) { *os << c.name; }

class ConversionKilled : public FlightRoad, public ::testing::WithParamInterface<KilledConversion> {};

TEST_P(ConversionKilled, EndsConvertedOrStillLegacy) {
  const auto& c = GetParam();
  const std::string stack = LegacyStack();
  ASSERT_NO_FATAL_FAILURE(Route(kGroupShard, c.command, Split({{c.reached, Act::Apply}, {25, Act::Decline}})));
  ASSERT_NO_FATAL_FAILURE(
      RunKilled("send:" + std::to_string(c.command) + ":25", "/api/v1/import", ImportBody(stack)));
  ASSERT_NO_FATAL_FAILURE(ExpectHandled(kGroupShard, c.command, testnet::kServers));
  ASSERT_NO_FATAL_FAILURE(Restore(kGroupShard, c.command));
  ASSERT_NO_FATAL_FAILURE(Restart());
  ASSERT_NO_FATAL_FAILURE(FixAndCheck("Alice"));
  if (c.offerLost) return ExpectWaitingForALostOffer();
  ExpectConvertedOrStillLegacy(stack);
}

INSTANTIATE_TEST_SUITE_P(Points, ConversionKilled,
                         ::testing::Values(KilledConversion{"AfterTheSwitchReachedAll", kSwitchShard, 25, true},
                                           KilledConversion{"AfterThePickUpReachedOne", kPickup, 1},
                                           KilledConversion{"AfterThePickUpReached13", kPickup, 13},
                                           KilledConversion{"AfterThePickUpReachedAll", kPickup, 25}),
                         [](const ::testing::TestParamInfo<KilledConversion>& info) {
                           return std::string(info.param.name);
                         });

// A conversion whose shard switch or pick-up the servers split: some
// carry it out and answer, some carry it out and answer late, some never
// get to it, the others refuse it.
struct SplitConversion {
  const char* name;
  uint8_t command;
  // Servers 0.. carry it out and answer, then the late ones carry it out
  // and answer late, then the unheard ones never carry it out nor answer;
  // the rest refuse it.
  int answered, late, unheard;
  bool offerLost = false;  // fewer than 13 switch answers were read
};

void PrintTo(const SplitConversion& c, std::ostream* os) { *os << c.name; }

class ConversionSplit : public FlightRoad, public ::testing::WithParamInterface<SplitConversion> {};

TEST_P(ConversionSplit, EndsConvertedOrStillLegacy) {
  const auto& c = GetParam();
  const std::string stack = LegacyStack();
  ASSERT_NO_FATAL_FAILURE(
      Route(kGroupShard, c.command, Split({{c.answered + c.late, Act::Apply}, {25, Act::Decline}})));
  for (int i = c.answered; i < c.answered + c.late + c.unheard; ++i) {
    net_->SetFaults(i, {.unanswered = true, .onlyCommand = std::pair{kGroupShard, c.command}});
  }
  const auto task = RunTask("/api/v1/import", ImportBody(stack));
  ASSERT_NE(task["status"], "running") << task.dump();
  ASSERT_NO_FATAL_FAILURE(ExpectHandled(kGroupShard, c.command, testnet::kServers));
  net_->ClearFaults();
  ASSERT_NO_FATAL_FAILURE(Restore(kGroupShard, c.command));

  for (int round = 0; round < 2; ++round) ASSERT_NO_FATAL_FAILURE(FixAndCheck("Alice"));
  if (c.offerLost) return ExpectWaitingForALostOffer();
  ExpectConvertedOrStillLegacy(stack);
}

INSTANTIATE_TEST_SUITE_P(Splits, ConversionSplit,
                         ::testing::Values(SplitConversion{"SwitchTaken14LateRefused11", kSwitchShard, 0, 14, 0, true},
                                           SplitConversion{"SwitchTaken13Refused12", kSwitchShard, 13, 0, 0},
                                           SplitConversion{"PickUpTaken13Unheard12", kPickup, 13, 0, 12},
                                           SplitConversion{"PickUpTaken13TakenLate12", kPickup, 13, 12, 0}),
                         [](const ::testing::TestParamInfo<SplitConversion>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace bd::app::testing::situations
