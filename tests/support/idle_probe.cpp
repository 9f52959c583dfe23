// Cases for the test of the tests' main (idle_check_test.cpp), which runs
// them one at a time in a process of their own: some fail on purpose, so
// ctest never runs them.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "internal/tasks/tasks.h"
#include "tests/support/testnet.h"

namespace bd::testing {
namespace {

using namespace std::chrono_literals;

// Sleeps, then ends its task.
class Sleeper : public tasks::Runnable {
 public:
  explicit Sleeper(tasks::ProgressChannel channel) : channel_(std::move(channel)) {}
  void Run(const logger::Context&) override {
    std::this_thread::sleep_for(1500ms);
    channel_->Send({"completed", "Command Completed", 0, nullptr, 100});
  }

 private:
  tasks::ProgressChannel channel_;
};

tasks::TaskPtr StartSleeper() {
  auto task = tasks::CreateTask(logger::Context{});
  if (!task) return nullptr;
  (*task)->Run(logger::Context{}, std::make_shared<Sleeper>((*task)->Channel()));
  return *task;
}

TEST(Probe, ReturnsWithItsTaskRunning) { ASSERT_NE(StartSleeper(), nullptr); }

TEST(Probe, WaitsForItsTask) {
  const tasks::TaskPtr task = StartSleeper();
  ASSERT_NE(task, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (task->Snapshot().Finished == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(task->Snapshot().Status, "completed");
}

TEST(Probe, ReturnsWithItsServersRunning) {
  auto net = testnet::Network::Start();
  ASSERT_TRUE(net.has_value());
  (void)net->release();  // never stopped
}

TEST(Probe, StopsItsServers) {
  auto net = testnet::Network::Start();
  ASSERT_TRUE(net.has_value());
}

}  // namespace
}  // namespace bd::testing
