// The task route shape and the polling route, against the real registry.
#include <gtest/gtest.h>

#include "internal/api/handlers.h"
#include "internal/api/parent.h"
#include "internal/api/task_route.h"
#include "internal/tasks/tasks.h"
#include "tests/api/poll.h"

namespace bd::api {
namespace {

// Parsing throws on a body that is not JSON, which fails the test.
nlohmann::json Body(const Writer& w) { return nlohmann::json::parse(w.body); }

// Puts the id straight into the route variables, so no router or URL is involved.
Writer Poll(const std::string& id) {
  Request r;
  r.vars["id"] = id;
  Writer w;
  TaskReq(w, r);
  return w;
}

class TaskRoutes : public ::testing::Test {
 protected:
  void SetUp() override { tasks::InitTasks(); }
};

TEST_F(TaskRoutes, IdMustBeAVersion4UUID) {
  Writer w = Poll("123");
  // The HTTP status is 200 even for an error; the outcome is told only by the status field in the
  // body. The body is compared byte for byte, with its null details and its final line break.
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body,
            "{\"payload\":{\"code\":4121,\"message\":\"Validation error. Id: must be a valid UUID v4.\","
            "\"details\":null},\"status\":\"error\"}\n");
}

TEST_F(TaskRoutes, UnknownTask) {
  // A well-formed id, so it passes the format check and reaches the lookup of the task.
  auto j = Body(Poll("0b9f4a5e-3c2d-4e1f-8a7b-6c5d4e3f2a1b"));
  EXPECT_EQ(j["status"], "error");
  EXPECT_EQ(j["payload"]["code"], 4105);
  EXPECT_EQ(j["payload"]["message"], "Task does not exist");
}

TEST_F(TaskRoutes, NoIdAtAll) {
  // The variable is not set at all, which has its own code, apart from that of a malformed id.
  Request r;
  Writer w;
  TaskReq(w, r);
  auto j = Body(w);
  EXPECT_EQ(j["payload"]["code"], 4107);
  EXPECT_EQ(j["payload"]["message"], "TaskID Missing");
}

// A body that reports one step and then its result.
class CountCall : public Parent, public tasks::Runnable {
 public:
  using Parent::Parent;
  void Run(const logger::Context&) override {
    // The polled record must end at 100 and "Command Completed" although this body sends neither:
    // they come with the result.
    SendProgress("Counting", 0);
    SendResult({{"counted", 3}});
  }
};

// A body that fails with a coded error that has details.
class FailCall : public Parent, public tasks::Runnable {
 public:
  using Parent::Parent;
  void Run(const logger::Context& ctx) override {
    // The list of details has one entry, which the polled record must show as a JSON array.
    SendError(ctx, perror::NewWithDetails(4104, "Not enough valid responses", {"KOLVA 3 timed out"}));
  }
};

TEST_F(TaskRoutes, ATaskAnswersAtOnceAndIsPolledToItsResult) {
  Writer w;
  // The factory hands the channel to the body it builds; what Run sends through it ends up in the
  // record that is polled.
  StartTask({}, w, [](tasks::ProgressChannel ch, const tasks::TaskPtr&) { return std::make_shared<CountCall>(ch); });
  auto started = Body(w);
  ASSERT_EQ(started["status"], "success");
  const std::string id = started["payload"]["id"];
  // The id handed out must satisfy the check that the polling route makes on it.
  EXPECT_TRUE(IsUUIDv4(id));
  auto done = testing::PollTask(id);
  EXPECT_EQ(done["payload"]["status"], "completed");
  EXPECT_EQ(done["payload"]["message"], "Command Completed");
  EXPECT_EQ(done["payload"]["progress"], 100);
  EXPECT_EQ(done["payload"]["data"]["counted"], 3);
}

TEST_F(TaskRoutes, AFailedTaskKeepsItsErrorRecord) {
  Writer w;
  StartTask({}, w, [](tasks::ProgressChannel ch, const tasks::TaskPtr&) { return std::make_shared<FailCall>(ch); });
  auto done = testing::PollTask(Body(w)["payload"]["id"]);
  EXPECT_EQ(done["payload"]["status"], "error");
  EXPECT_EQ(done["payload"]["message"], "Error Occured");
  // The whole coded error is kept under data, while the task's own message stays general.
  EXPECT_EQ(done["payload"]["data"],
            nlohmann::json::parse(R"({"code":4104,"message":"Not enough valid responses","details":["KOLVA 3 timed out"]})"));
}

struct Sample {
  std::string wallet;
  // A missing wallet leaves the field empty and is no error; a value of another type fails with a
  // plain error. Other keys are not looked at.
  static perror::Result<Sample> FromJson(const nlohmann::json& j) {
    Sample s;
    if (auto it = j.find("wallet"); it != j.end()) {
      if (!it->is_string()) return perror::FailPlain("wallet must be a text");
      s.wallet = *it;
    }
    return s;
  }
};

TEST_F(TaskRoutes, BodiesThatAreNoJSONObjectAre4110) {
  // In order: nothing, a cut-off object, an array, a bare string, and a valid object that FromJson
  // refuses. The last gives the same text as the others, so the reason from FromJson does not
  // reach the caller.
  for (const char* body : {"", "{", "[1,2]", "\"text\"", "{\"wallet\": 5}"}) {
    Request r;
    r.body = body;
    auto rec = DecodeBody<Sample>({}, r);
    ASSERT_FALSE(rec) << body;
    EXPECT_EQ(rec.error().Text(), "ProgramError: 4110, Failed to parse Input JSON") << body;
  }
  Request ok;
  // The unknown key must not make the decoding fail.
  ok.body = R"({"wallet": "Default", "unknown": true})";
  auto rec = DecodeBody<Sample>({}, ok);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->wallet, "Default");
}

}  // namespace
}  // namespace bd::api
