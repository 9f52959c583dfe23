/*
 * Calls the store, peek and remove handlers directly and checks the two answers a request can get.
 * The first is the immediate envelope, whose payload holds either a broken rule's error or the id
 * of a started task. The second is the task's final record, which Finished polls for and whose
 * data holds the result or the task's own error. IS_WORKING is shared by the whole process: a
 * store or remove takes it inside its task, and the tests check that it is given back on success
 * and on failure.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "internal/api/locker.h"
#include "internal/api/parent.h"
#include "internal/flight/own_codes.h"
#include "tests/api/poll.h"
#include "tests/locker/locker_fixture.h"

// The locker routes: their rules, the busy flag, and whole tasks against the
// local test network.
namespace bd::api::testing {
namespace {

using locker::testing::kCtx;

class LockerRoutes : public locker::testing::LockerNet {
 protected:
  void SetUp() override {
    LockerNet::SetUp();
    tasks::InitTasks();
    // A flag left up by a test that stopped early would make the next store or remove end with
    // 4100 instead of running.
    IS_WORKING = false;
  }
  void TearDown() override {
    IS_WORKING = false;
    LockerNet::TearDown();
  }

  static nlohmann::json Answer(void (*handler)(Writer&, Request&), const std::string& body,
                               std::map<std::string, std::string> vars = {}) {
    return AnswerOf(handler, body, std::move(vars));
  }
  // The started task's final record.
  static nlohmann::json Finished(const nlohmann::json& started) {
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_EQ(started["status"], "success") << started.dump();
    return PollTask(started["payload"]["id"])["payload"];
  }
  static nlohmann::json Run(void (*handler)(Writer&, Request&), const std::string& body,
                            std::map<std::string, std::string> vars = {}) {
    return Finished(Answer(handler, body, std::move(vars)));
  }
};

TEST_F(LockerRoutes, RequestsThatBreakARuleStartNoTask) {
  // Three codes are told apart: 4110 when the body does not parse or has a wrong type (amount "1",
  // or a list for the body), 4121 when a parsed value breaks a rule, and 4108 when the path
  // carries no code. An amount of 0 counts as blank, while 0.000000001 is 1e-09 and falls below
  // the minimum of 1e-08.
  const struct {
    void (*handler)(Writer&, Request&);
    const char* body;
    std::map<std::string, std::string> vars;
    int code;
    const char* text;  // a part of the message
  } cases[] = {
      {StoreReq, R"({"name":"W","amount":0})", {}, 4121, "amount: cannot be blank"},
      {StoreReq, R"({"name":"W","amount":-1})", {}, 4121, "amount: must be no less than 1e-08."},
      {StoreReq, R"({"name":"W","amount":0.000000001})", {}, 4121, "amount: must be no less than 1e-08."},
      {StoreReq, R"({"name":"W","amount":-1e300})", {}, 4121, "amount: must be no less than 1e-08."},
      {StoreReq, R"({"name":"W","amount":1e12})", {}, 4121, "amount: must be less than"},
      {StoreReq, R"({"amount":1})", {}, 4121, "name: cannot be blank"},
      {StoreReq, R"({"name":"W","amount":1,"transmit_code":"abc-defg"})", {}, 4121, "transmit_code: "},
      {StoreReq, R"({"name":"W","amount":1,"tag":"a:b"})", {}, 4121, "tag: "},
      {StoreReq, R"({"name":"W","amount":"1"})", {}, 4110, "Failed to parse Input JSON"},
      {StoreReq, R"({"name":"W")", {}, 4110, "Failed to parse Input JSON"},
      {PeekReq, "", {}, 4108, "Transmit Code is Missing"},
      {PeekReq, "", {{"code", "ABCDEFG"}}, 4121, "code: "},
      {PeekReq, "", {{"code", "ABC-DEFGH"}}, 4121, "code: "},
      {RemoveLockerReq, R"({"name":"R"})", {}, 4108, "Transmit Code is Missing"},
      {RemoveLockerReq, R"({"name":"R"})", {{"code", "abc-defg"}}, 4121, "transmit_code: "},
      {RemoveLockerReq, R"({"tag":"x"})", {{"code", "ABC-DEFG"}}, 4121, "name: cannot be blank"},
      {RemoveLockerReq, "[]", {{"code", "ABC-DEFG"}}, 4110, "Failed to parse Input JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto j = Answer(c.handler, c.body, c.vars);
    EXPECT_EQ(j["status"], "error");
    EXPECT_EQ(j["payload"]["code"], c.code);
    EXPECT_NE(j["payload"]["message"].get<std::string>().find(c.text), std::string::npos) << j.dump();
  }
  // Holds after all the cases together: no refused request reached a server or took the flag.
  EXPECT_EQ(TotalRequests(), 0);
  EXPECT_FALSE(IS_WORKING);
}

TEST_F(LockerRoutes, TheSmallestAmountPassesTheRules) {
  // 0.00000001 is exactly 1e-08, so the minimum is inclusive. The error now sits in data, not in
  // the envelope's payload, because it comes from a task that did start.
  auto done = Run(StoreReq, R"({"name":"W","amount":0.00000001})");
  EXPECT_EQ(done["status"], "error");
  EXPECT_EQ(done["data"]["code"], 4135) << "the rules let it through to the wallet";
  EXPECT_FALSE(IS_WORKING) << "a failed store gives the flag back";
}

TEST_F(LockerRoutes, StorePeekAndRemoveAsThePageDrivesThem) {
  // Two coins of 10 each, so storing 20 takes both and needs no change.
  Fund(1, 100, 2);
  auto stored = Run(StoreReq, R"({"name":"W","amount":20,"tag":"for/you"})");
  ASSERT_EQ(stored["status"], "completed") << stored.dump();
  EXPECT_EQ(stored["message"], "Command Completed");
  const std::string code = stored["data"]["transmit_code"];
  // Codes made by the store leave out I, L, O, 0 and 1, which are easily mistaken for one another.
  EXPECT_TRUE(std::regex_match(code, std::regex("[A-HJKMNP-Z2-9]{3}-[A-HJKMNP-Z2-9]{4}"))) << code;
  EXPECT_EQ(stored["data"]["total_stored"], 20.0);
  EXPECT_EQ(stored["data"]["total_failed"], 0.0);
  EXPECT_EQ(stored["data"]["receipt_id"].get<std::string>().size(), 32u);
  EXPECT_FALSE(IS_WORKING);
  // Read, the result books the store (on a thread of its own).
  flight::WaitForReleases();
  // Looked up only after the wait above, because the booking thread may not have written the
  // transaction when the task is already seen as completed.
  auto t = Last("W", locker::kStoreType);
  ASSERT_TRUE(t);
  // The slash in "for/you" is replaced, not refused, unlike the colon in "a:b" above, which breaks
  // a rule.
  EXPECT_EQ(t->Message, "for-you") << "the tag is cleaned";
  EXPECT_EQ(t->ReceiptID, stored["data"]["receipt_id"].get<std::string>()) << "under the receipt the result names";

  auto peeked = Run(PeekReq, "", {{"code", code}});
  ASSERT_EQ(peeked["status"], "completed") << peeked.dump();
  ASSERT_EQ(peeked["data"]["coins"].size(), 2u);
  for (const auto& c : peeked["data"]["coins"]) {
    // A peek shows which coins are there without handing out their numbers: ans is empty, while
    // the pown string holds a pass for each of the 25 servers.
    EXPECT_EQ(c["ans"], nlohmann::json::array());
    EXPECT_EQ(c["pownstring"], std::string(25, 'p'));
  }
  EXPECT_EQ(peeked["data"]["total"], 20.0);

  // The body names another code: the path's is the one used.
  auto removed = Run(RemoveLockerReq, R"({"name":"R","transmit_code":"ZZZ-ZZZZ"})", {{"code", code}});
  ASSERT_EQ(removed["status"], "completed") << removed.dump();
  EXPECT_EQ(removed["data"]["total"], 20.0);
  EXPECT_EQ(removed["data"]["receipt_id"].get<std::string>().size(), 32u);
  EXPECT_EQ(Count("R", wallets::kBank), 2u);
  EXPECT_FALSE(IS_WORKING);

  // The first removal emptied the locker, so the same code now ends in an error. The flag must
  // come back from this path too.
  auto again = Run(RemoveLockerReq, R"({"name":"R"})", {{"code", code}});
  EXPECT_EQ(again["status"], "error");
  EXPECT_EQ(again["data"]["code"], 4192);
  EXPECT_EQ(again["data"]["message"], "No coins were withdrawn. The code is used");
  EXPECT_FALSE(IS_WORKING);
}

TEST_F(LockerRoutes, ASecondLockerTaskWhileOneRunsIsRefused) {
  Fund(1, 100, 1);
  const char* busy =
      "We can't do this operation now. Another task is running. Please wait unitl it finishes and try again";
  // Kept outside the block: the first task can finish only after the wallet lock is released at
  // the block's end.
  std::optional<nlohmann::json> first;
  {
    // The first store takes the flag, then waits for the wallet.
    const auto held = wallets::LockWallet("W");
    auto started = Answer(StoreReq, R"({"name":"W","amount":10,"transmit_code":"ABC-DEFG"})");
    ASSERT_EQ(started["status"], "success");
    // The task's thread starts when a busy machine gets to it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // The flag goes up before the store waits for the wallet, so it can be seen here while the
    // lock is still held. Starting the second task earlier could let it win the flag.
    while (!IS_WORKING && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(IS_WORKING);
    // The refusal comes from inside the task: the request itself succeeds and the final record
    // carries 4100. These requests name wallet R, so the lock held on W plays no part in the
    // answer.
    for (auto* handler : {StoreReq, RemoveLockerReq}) {
      auto second = handler == StoreReq ? Run(StoreReq, R"({"name":"R","amount":10})")
                                        : Run(RemoveLockerReq, R"({"name":"R"})", {{"code", "ABC-DEFG"}});
      EXPECT_EQ(second["status"], "error");
      EXPECT_EQ(second["data"]["code"], 4100);
      EXPECT_EQ(second["data"]["message"], busy);
      EXPECT_TRUE(IS_WORKING) << "the refused task leaves the flag to the one that holds it";
    }
    // A peek runs beside it.
    auto peek = Run(PeekReq, "", {{"code", "QQQ-QQQQ"}});
    // 4104 and not 4100: the peek got past the busy flag and failed on a code under which this
    // test stored nothing.
    EXPECT_EQ(peek["data"]["code"], 4104);
    first = started;
  }
  // Polled only now that the lock is gone; inside the block the store would stay "running" until
  // PollTask gave up.
  auto done = Finished(*first);
  EXPECT_EQ(done["status"], "completed") << done.dump();
  EXPECT_EQ(done["data"]["transmit_code"], "ABC-DEFG");
  EXPECT_FALSE(IS_WORKING);
}

}  // namespace
}  // namespace bd::api::testing
