/*
 * Checks the messages a Parent puts on its progress queue and how it takes and gives back
 * IS_WORKING. CheckWorking claims the flag for one Parent; that Parent's result or its destruction
 * clears it, and other Parents leave it alone. The message tests read a live queue through Sent,
 * while the flag tests use a closed or null queue, so nobody has to read.
 */
#include "internal/api/parent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace bd::api {
namespace {

using std::chrono::seconds;

class ParentTest : public ::testing::Test {
 protected:
  void SetUp() override { IS_WORKING = false; }
  void TearDown() override { IS_WORKING = false; }

  // Sends on a thread (a send waits for the reader) and returns the message.
  tasks::ProgressBatch Sent(const std::function<void(Parent&)>& send) {
    auto queue = std::make_shared<tasks::ProgressQueue>();
    Parent p(queue);
    std::thread t([&] { send(p); });
    // One message is read, so the function given must send exactly once: a second send would have
    // no reader. The join then comes before p and the captured references go away.
    auto got = queue->Receive(seconds(60));
    t.join();
    EXPECT_TRUE(got.has_value());
    return got.value_or(tasks::ProgressBatch{});
  }
};

TEST_F(ParentTest, ProgressAndResultMessages) {
  auto progress = Sent([](Parent& p) { p.SendProgress("Unpacking", 3); });
  EXPECT_EQ(progress.Status, "running");
  EXPECT_EQ(progress.Message, "Unpacking");
  EXPECT_EQ(progress.Progress, 3);
  EXPECT_TRUE(progress.Data.is_null());

  auto done = Sent([](Parent& p) { p.SendResult({{"total", 5}}); });
  EXPECT_EQ(done.Status, "completed");
  EXPECT_EQ(done.Message, "Command Completed");
  EXPECT_EQ(done.Progress, 100);
  EXPECT_EQ(done.Data["total"], 5);
}

TEST_F(ParentTest, ErrorMessages) {
  // The addon is joined to the message with a space and the details become Data. Progress is 100
  // for an error too, since the task is over.
  auto coded = Sent([](Parent& p) { p.SendErrorAddon({}, perror::NewWithDetails(4104, "Quorum", {"x", "y"}), "(batch 2)"); });
  EXPECT_EQ(coded.Status, "error");
  EXPECT_EQ(coded.Code, 4104);
  EXPECT_EQ(coded.Message, "Quorum (batch 2)");
  EXPECT_EQ(coded.Data, nlohmann::ordered_json({"x", "y"}));
  EXPECT_EQ(coded.Progress, 100);

  auto plain = Sent([](Parent& p) { p.SendError({}, perror::Plain("disk full")); });
  // An error without a code of its own is sent as 4100.
  EXPECT_EQ(plain.Code, 4100);
  EXPECT_EQ(plain.Message, "disk full");
  EXPECT_TRUE(plain.Data.is_null());
}

TEST_F(ParentTest, TotalIterationsAre25PerBatch) {
  Parent p(nullptr);
  // Batches round up: 1 and 1000 items make one batch and 25 iterations, 1001 items make two and
  // 50.
  EXPECT_EQ(p.GetTotalIterations(1, 1000), 25);
  EXPECT_EQ(p.GetTotalIterations(1000, 1000), 25);
  EXPECT_EQ(p.GetTotalIterations(1001, 1000), 50);
}

TEST_F(ParentTest, OnlyTheHolderClearsTheBusyFlag) {
  auto sink = std::make_shared<tasks::ProgressQueue>();
  sink->Close();  // nobody reads: sends are dropped
  Parent locker(sink);
  ASSERT_TRUE(locker.CheckWorking({}));
  EXPECT_TRUE(IS_WORKING);

  Parent second(sink);
  auto refused = second.CheckWorking({});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(),
            "ProgramError: 4100, We can't do this operation now. Another task is running. Please wait unitl it "
            "finishes and try again");

  // Another task finishing, an echo for instance, leaves the flag set.
  Parent echo(sink);
  // This Parent did not call CheckWorking, and the second one was refused by it, so neither holds
  // the flag.
  echo.SendResult({});
  EXPECT_TRUE(IS_WORKING);
  second.SendResult({});
  EXPECT_TRUE(IS_WORKING);

  locker.SendResult({});
  EXPECT_FALSE(IS_WORKING);
}

TEST_F(ParentTest, ABodyThatEndsWithoutSendingGivesTheFlagBack) {
  {
    Parent body(nullptr);
    ASSERT_TRUE(body.CheckWorking({}));
  }
  // Sending nothing, the body leaves the release to its destructor.
  EXPECT_FALSE(IS_WORKING);
}

TEST_F(ParentTest, OfManyStartedTogetherOnlyOneProceeds) {
  constexpr int kBodies = 16;
  std::vector<std::unique_ptr<Parent>> bodies;
  // The bodies outlive all the threads. Were each destroyed at the end of its thread, the winner
  // would give the flag back and a later one could proceed too, making the count 2.
  for (int i = 0; i < kBodies; ++i) bodies.push_back(std::make_unique<Parent>(nullptr));
  std::atomic<int> proceeded{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kBodies; ++i) {
    // The threads spin until go is set, so that they call CheckWorking as nearly together as
    // possible.
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      if (bodies[i]->CheckWorking({})) ++proceeded;
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(proceeded, 1);
}

}  // namespace
}  // namespace bd::api
