#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "internal/perror/codes.h"
#include "internal/tasks/tasks.h"
#include "tests/support/own_tasks.h"
#include "tests/tasks/batches.h"

namespace bd::tasks {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

// The registry's clock in these tests. Shared, so that a watcher still
// running while its test's fixture goes can read it.
const auto kClock = std::make_shared<std::atomic<int64_t>>(1700000000);

class TasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kClock->store(1700000000);
    UseTimeout(600s);  // long enough never to fire unless a test shortens it
  }
  // Ends the tasks that a test left running, so that their watchers end
  // with the test.
  void TearDown() override {
    own_.EndAll();
    EXPECT_EQ(WaitIdle(60s), 0u);
    SetTimingForTest({});
  }

  static void UseTimeout(std::chrono::steady_clock::duration timeout) {
    SetTimingForTest({timeout, [clock = kClock] { return clock->load(); }});
  }

  TaskPtr NewTask() {
    auto task = own_.New(logger::Context{});
    EXPECT_TRUE(task.has_value());
    return task.value();
  }

  // Waits (at most a minute) until the record satisfies `pred`.
  static TaskRecord WaitFor(const TaskPtr& task, const std::function<bool(const TaskRecord&)>& pred) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    TaskRecord rec = task->Snapshot();
    while (!pred(rec) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
      rec = task->Snapshot();
    }
    EXPECT_TRUE(pred(rec)) << rec.Json().dump();
    return rec;
  }
  static TaskRecord WaitForEnd(const TaskPtr& task) {
    return WaitFor(task, [](const TaskRecord& r) { return r.Finished != 0; });
  }

  testing::OwnTasks own_;
};

using batches::Answer;
using batches::Done;
using batches::Step;

TEST_F(TasksTest, CreateRegistersARunningTask) {
  const TaskPtr task = NewTask();
  const TaskRecord rec = task->Snapshot();
  EXPECT_EQ(rec.Id, task->Id());
  EXPECT_EQ(rec.Id.size(), 36u);
  EXPECT_EQ(rec.Id[14], '4');
  EXPECT_EQ(rec.Json().dump(), R"({"id":")" + task->Id() +
                                   R"(","status":"running","progress":0.0,"started":1700000000,"finished":0,)"
                                   R"("message":"","data":null})");
  EXPECT_EQ(task->TotalIterations(), 25);
  EXPECT_EQ(GetTask(task->Id()).value(), task);
  EXPECT_NE(NewTask()->Id(), task->Id());
}

TEST_F(TasksTest, UnknownIdIs4105) {
  auto missing = GetTask("00000000-0000-4000-8000-000000000000");
  ASSERT_FALSE(missing.has_value());
  const auto* coded = missing.error().AsProgramError();
  ASSERT_NE(coded, nullptr);
  EXPECT_EQ(coded->Code, perror::ERROR_TASK_NOT_FOUND);
  EXPECT_EQ(coded->Message, "Task does not exist");
}

TEST_F(TasksTest, WatcherFoldsUntilCompletion) {
  const TaskPtr task = NewTask();
  task->SetTotalIterations(50);
  auto ch = task->Channel();
  ASSERT_TRUE(ch->Send(Step("Placing Coins", 1)));
  ASSERT_TRUE(ch->Send(Step("Powning", 0)));
  for (int i = 0; i < 25; i++) ASSERT_TRUE(ch->Send(Answer(i)));
  WaitFor(task, [](const TaskRecord& r) { return r.Progress == 54 && r.Data == std::string(25, '1'); });

  kClock->store(1700000042);
  ASSERT_TRUE(ch->Send(Done({{"coins", 25}})));
  const TaskRecord rec = WaitForEnd(task);
  EXPECT_EQ(rec.Status, "completed");
  EXPECT_EQ(rec.Message, "Command Completed");
  EXPECT_EQ(rec.Progress, 100);
  EXPECT_EQ(rec.Finished, 1700000042);
  EXPECT_EQ(rec.Data, json({{"coins", 25}}));

  // Nobody reads any more: later messages are dropped at once and change nothing.
  EXPECT_FALSE(ch->Send(Step("late", 1)));
  EXPECT_EQ(task->Snapshot().Json(), rec.Json());
}

TEST_F(TasksTest, ErrorMessageEndsTheTask) {
  const TaskPtr task = NewTask();
  ASSERT_TRUE(task->Channel()->Send({"error", "Not enough servers", perror::ERROR_KOLVA_QUORUM, nullptr, 100}));
  const TaskRecord rec = WaitForEnd(task);
  EXPECT_EQ(rec.Status, "error");
  EXPECT_EQ(rec.Message, "Error Occured");
  EXPECT_EQ(rec.Progress, 100);
  EXPECT_EQ(rec.Data.dump(), R"({"code":4104,"message":"Not enough servers","details":null})");
  EXPECT_FALSE(task->Channel()->Send(Step("late", 1)));
}

TEST_F(TasksTest, SilenceTimesTheTaskOut) {
  UseTimeout(30ms);
  const TaskPtr task = NewTask();
  const TaskRecord rec = WaitForEnd(task);
  EXPECT_EQ(rec.Status, "error");
  EXPECT_EQ(rec.Message, "Error Occured");
  EXPECT_EQ(rec.Progress, 100);
  EXPECT_EQ(rec.Finished, 1700000000);
  EXPECT_EQ(rec.Data.dump(), R"({"code":4106,"message":"Task timed out","details":null})");
  // The body runs on; what it posts neither waits nor changes the record.
  EXPECT_FALSE(task->Channel()->Send(Step("late", 1)));
  EXPECT_EQ(task->Snapshot().Json(), rec.Json());
}

TEST_F(TasksTest, EveryMessageRestartsTheTimeout) {
  UseTimeout(5s);
  const TaskPtr task = NewTask();
  // Eight messages a second apart outlast the 5 s time-out; a busy machine
  // does not stretch a second to five.
  for (int i = 0; i < 8; i++) {
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(task->Channel()->Send(Step("Coin", 0)));
  }
  EXPECT_EQ(task->Snapshot().Status, "running");
  EXPECT_EQ(WaitForEnd(task).Data["code"], perror::ERROR_TASK_TIMEOUT);
}

TEST_F(TasksTest, BodySetsProgressAndMessageWhileRunningOnly) {
  const TaskPtr task = NewTask();
  task->SetProgress(40);
  task->SetMessage("Checking coins");
  EXPECT_EQ(task->Snapshot().Progress, 40);
  EXPECT_EQ(task->Snapshot().Message, "Checking coins");
  ASSERT_TRUE(task->Channel()->Send(Done(nullptr)));
  WaitForEnd(task);
  task->SetProgress(3);
  task->SetMessage("after the end");
  EXPECT_EQ(task->Snapshot().Progress, 100);
  EXPECT_EQ(task->Snapshot().Message, "Command Completed");
}

TEST_F(TasksTest, PollingSeesConsistentRecords) {
  const TaskPtr task = NewTask();
  task->SetTotalIterations(100);  // one per cent per answer
  std::thread body([ch = task->Channel()] {
    for (int i = 0; i < 100; i++) ch->Send(Answer(i % 25));
    ch->Send(Done(nullptr));
  });
  // The counters text and the percentage are written together: each copy
  // shows as many per cent as it counts answers.
  for (TaskRecord rec = task->Snapshot(); rec.Finished == 0; rec = task->Snapshot()) {
    int answers = 0;
    if (rec.Data.is_string()) {
      for (char c : rec.Data.get<std::string>()) answers += c - '0';
    }
    ASSERT_EQ(rec.Progress, answers) << rec.Json().dump();
  }
  body.join();
  EXPECT_EQ(task->Snapshot().Progress, 100);
}

TEST_F(TasksTest, CollectorRemovesTasksFinishedMoreThan600SecondsAgo) {
  const TaskPtr old = NewTask();
  ASSERT_TRUE(old->Channel()->Send(Done(nullptr)));
  ASSERT_EQ(WaitForEnd(old).Finished, 1700000000);
  const TaskPtr running = NewTask();

  kClock->store(1700000599);
  NewTask();
  EXPECT_TRUE(GetTask(old->Id()).has_value());
  kClock->store(1700000600);
  NewTask();
  EXPECT_TRUE(GetTask(old->Id()).has_value());
  kClock->store(1700000601);
  NewTask();
  EXPECT_EQ(GetTask(old->Id()).error().CodeOr(0), perror::ERROR_TASK_NOT_FOUND);
  EXPECT_TRUE(GetTask(running->Id()).has_value());
}

// A body that reports through its task's queue, as the operations do.
class CountingBody : public Runnable {
 public:
  CountingBody(ProgressChannel channel, std::shared_future<void> go) : channel_(std::move(channel)), go_(go) {}
  void Run(const logger::Context&) override {
    go_.wait();
    channel_->Send(Step("Coin #1", 1));
    channel_->Send(Done({{"done", true}}));
  }

 private:
  ProgressChannel channel_;
  std::shared_future<void> go_;
};

TEST_F(TasksTest, RunStartsTheBodyOnItsOwnThread) {
  const TaskPtr task = NewTask();
  std::promise<void> go;
  // The task keeps the only reference to the body once Run has it.
  task->Run(logger::Context{}, std::make_shared<CountingBody>(task->Channel(), go.get_future().share()));
  // Run returned while the body still waits.
  EXPECT_EQ(task->Snapshot().Status, "running");
  go.set_value();
  const TaskRecord rec = WaitForEnd(task);
  EXPECT_EQ(rec.Status, "completed");
  EXPECT_EQ(rec.Data, json({{"done", true}}));
}

class ThrowingBody : public Runnable {
 public:
  void Run(const logger::Context&) override { throw std::runtime_error("disk on fire"); }
};

TEST_F(TasksTest, ABodyThatThrowsEndsItsTaskWithAnError) {
  const TaskPtr task = NewTask();
  task->Run(logger::Context{}, std::make_shared<ThrowingBody>());
  const TaskRecord rec = WaitForEnd(task);
  EXPECT_EQ(rec.Status, "error");
  EXPECT_EQ(rec.Data["code"], perror::ERROR_INTERNAL);
  EXPECT_EQ(rec.Data["message"], "Internal Error: disk on fire");
}

// A body that waits for its test, then ends its task; it tells when it is
// destroyed.
class GatedBody : public Runnable {
 public:
  GatedBody(ProgressChannel channel, std::shared_future<void> go, std::shared_ptr<std::atomic<bool>> destroyed)
      : channel_(std::move(channel)), go_(std::move(go)), destroyed_(std::move(destroyed)) {}
  ~GatedBody() override { destroyed_->store(true); }
  void Run(const logger::Context&) override {
    go_.wait();
    channel_->Send(Done(nullptr));
  }

 private:
  ProgressChannel channel_;
  std::shared_future<void> go_;
  std::shared_ptr<std::atomic<bool>> destroyed_;
};

// The threads of a task are its watcher, from its creation, and its body,
// from Run; the tasks are idle once both have ended, the body destroyed.
TEST_F(TasksTest, WaitIdleWaitsForTheWatcherAndTheBody) {
  EXPECT_EQ(WaitIdle(0ms), 0u);
  const TaskPtr task = NewTask();
  EXPECT_EQ(WaitIdle(20ms), 1u);  // the watcher
  std::promise<void> go;
  auto destroyed = std::make_shared<std::atomic<bool>>(false);
  task->Run(logger::Context{}, std::make_shared<GatedBody>(task->Channel(), go.get_future().share(), destroyed));
  EXPECT_EQ(WaitIdle(20ms), 2u);
  go.set_value();
  EXPECT_EQ(WaitIdle(60s), 0u);
  EXPECT_TRUE(destroyed->load());
  EXPECT_EQ(task->Snapshot().Status, "completed");
  // Idle, it answers at once whatever the bound: an hour is not waited out.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitIdle(1h), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
}

TEST_F(TasksTest, InitTasksEmptiesTheRegistry) {
  const TaskPtr task = NewTask();
  InitTasks();
  EXPECT_FALSE(GetTask(task->Id()).has_value());
}

}  // namespace
}  // namespace bd::tasks
