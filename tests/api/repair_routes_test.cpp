// POST /api/v1/fix and POST /api/v1/health against the local test network.
#include "internal/api/repair_routes.h"
#include "internal/wallets/lock.h"
#include "tests/api/coin_route_fixture.h"
#include "tests/support/service_commands.h"

namespace bd::api::testing {
namespace {

class RepairRoutes : public CoinRouteTest {
 protected:
  void SetUp() override {
    CoinRouteTest::SetUp();
    testnet::RegisterHealingCommands(*net_);
  }

  // A coin of W every server knows, filed under the letters given.
  brisel::Brisel Filed(uint32_t sn, const std::string& pown, const char* folder) {
    brisel::Brisel c = brisel::NewFromData(6, 1, sn, pown);
    for (int i = 0; i < testnet::kServers; ++i) c.SetAn(i, brisel::GeneratePan().value());
    EXPECT_TRUE(net_->Seed(1, sn, c.Ans));
    EXPECT_TRUE(wallets::Load(kCtx, "W", false)->SaveCoin(kCtx, c, folder));
    return c;
  }
  void Forget(const brisel::Brisel& c, int server) {
    // Overwrites the number one server holds, so that the coin fails there and still passes
    // elsewhere. Servers count from 0, like the letters of a pown string.
    net_->LedgerOf(server).Set(c.Denomination, c.Sn, testnet::Number{0x5A});
  }
};

TEST_F(RepairRoutes, BodiesThatAreNotJsonOrBreakARuleStartNoTask) {
  struct Case {
    const char* name;
    void (*handler)(Writer&, Request&);
    std::string body;
    int64_t code;
    std::string message;
  };
  // Messages are compared whole here. A name that is not text fails as JSON input, before the
  // rules are looked at; 65 bytes is one more than the longest name allowed.
  const Case cases[] = {
      {"fix, no JSON", FixReq, "{", perror::ERROR_DECODE_INPUT_JSON, "Failed to parse Input JSON"},
      {"health, a name that is no text", HealthReq, R"({"name":5})", perror::ERROR_DECODE_INPUT_JSON,
       "Failed to parse Input JSON"},
      {"fix, an empty name", FixReq, R"({"name":""})", perror::ERROR_VALIDATE,
       "Validation error. name: cannot be blank."},
      {"health, an empty name", HealthReq, R"({"name":""})", perror::ERROR_VALIDATE,
       "Validation error. name: cannot be blank."},
      {"fix, a name that is a path", FixReq, R"({"name":"../W"})", perror::ERROR_VALIDATE,
       "Validation error. name: must be in a valid format."},
      {"health, a name of 65 bytes", HealthReq, R"({"name":")" + std::string(65, 'a') + R"("})",
       perror::ERROR_VALIDATE, "Validation error. name: the length must be between 1 and 64."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto j = Answer(c.handler, c.body);
    EXPECT_EQ(j["status"], "error");
    EXPECT_EQ(j["payload"]["code"], c.code);
    EXPECT_EQ(j["payload"]["message"], c.message);
  }
}

TEST_F(RepairRoutes, AFixTaskRepairsTheFrackedCoinsAndAnswersItsTotalsInUnits) {
  // The wallet's letters and the ledger are made to tell the same story: the "f" is at index 3,
  // and server 3 is the one that forgets the coin.
  const auto c = Filed(500, "pppfppppppppppppppppppppp", wallets::kFracked);
  Forget(c, 3);
  const auto task = RunTask(FixReq, R"({"name":"W"})");
  ASSERT_EQ(task["status"], "completed") << task.dump();
  EXPECT_EQ(task["message"], "Command Completed");
  // The one coin is worth 10 and a coin has 100000000 units, so the total is 10 x 100000000 =
  // 1000000000. The health task below gives the same value as 10.0.
  EXPECT_EQ(task["data"], nlohmann::json({{"total_fracked", 1000000000},
                                          {"total_fixed", 1000000000},
                                          {"total_errors", 0},
                                          {"total_skipped", 0},
                                          {"total_limbo_recovered", 0},
                                          {"total_limbo", 0}}));
  const auto bank = Read(wallets::kBank);
  ASSERT_EQ(bank.size(), 1u);
  // Compared with what the server holds now, since Forget replaced the seeded number: the test
  // asks that wallet and server agree again, whatever the number is.
  EXPECT_EQ(bank[0].Ans[3], *net_->LedgerOf(3).Get(1, 500));
  EXPECT_TRUE(Names(wallets::kFracked).empty());
}

TEST_F(RepairRoutes, AHealthTaskAnswersItsTotalsInCoinsAndItsCoinLines) {
  // Here the wallet is wrong: the coin is filed in the bank as passed everywhere, and only asking
  // the servers can show that number 8 disagrees.
  const auto c = Filed(600, std::string(25, 'p'), wallets::kBank);
  Forget(c, 8);
  const auto task = RunTask(HealthReq, R"({"name":"W"})");
  ASSERT_EQ(task["status"], "completed") << task.dump();
  EXPECT_EQ(task["data"]["total_checked"], 10.0);
  EXPECT_EQ(task["data"]["total_fracked"], 10.0);
  ASSERT_EQ(task["data"]["coins"].size(), 1u);
  // Eight passes come before the "f", which puts it at index 8. One failure among 25 makes the
  // coin fracked, not counterfeit, and moves it to the fracked folder.
  EXPECT_EQ(task["data"]["coins"][0]["pownstring"], "ppppppppfpppppppppppppppp");
  EXPECT_EQ(task["data"]["coins"][0]["result"], "Fracked");
  EXPECT_EQ(Read(wallets::kFracked).size(), 1u);
}

TEST_F(RepairRoutes, AMissingWalletEndsEitherTaskWithItsCode) {
  // "Nowhere" is a well-formed name, so the rules let it pass and the missing wallet is found by
  // the task: the code is in data, not in an error envelope.
  for (auto handler : {FixReq, HealthReq}) {
    const auto task = RunTask(handler, R"({"name":"Nowhere"})");
    EXPECT_EQ(task["status"], "error") << task.dump();
    EXPECT_EQ(task["data"]["code"], perror::ERROR_WALLET_NOT_FOUND) << task.dump();
  }
}

TEST_F(RepairRoutes, ATaskWaitsWhileAnotherOperationHoldsTheWallet) {
  Filed(700, std::string(25, 'p'), wallets::kBank);
  // An optional, so that the lock can be released in the middle of the test.
  std::optional<wallets::WalletLock> held = wallets::LockWallet("W");
  const auto started = Answer(HealthReq, R"({"name":"W"})");
  ASSERT_EQ(started["status"], "success");
  const std::string id = started["payload"]["id"];
  // Gives the task time to start and reach the lock; without the pause, "running" and zero
  // requests would prove little.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Request r;
  r.vars["id"] = id;
  Writer w;
  // Asked once, directly: PollTask would keep asking for as long as the task is running.
  TaskReq(w, r);
  EXPECT_EQ(nlohmann::json::parse(w.body)["payload"]["status"], "running");
  EXPECT_EQ(net_->Requests(0), 0);  // nothing sent while it waits
  // Must come before the poll, or the task would still be waiting when the poll's deadline passes.
  held.reset();
  const auto done = PollTask(id)["payload"];
  EXPECT_EQ(done["status"], "completed") << done.dump();
  EXPECT_EQ(done["data"]["total_authentic"], 10.0);
  // One request to server 0 is the whole check of a single coin, so the wait caused no repeats.
  EXPECT_EQ(net_->Requests(0), 1);
}

}  // namespace
}  // namespace bd::api::testing
