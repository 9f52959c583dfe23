/*
 * Exercises the progress queue from both ends: time-outs on an empty queue, a sender blocked by a
 * full one, and closing, which frees blocked senders and makes later calls return at once.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "internal/tasks/progress.h"

namespace bd::tasks {
namespace {

using namespace std::chrono_literals;

ProgressBatch Named(std::string message) { return {"running", std::move(message), 0, nullptr, 1}; }

TEST(ProgressQueue, DeliversAndTimesOut) {
  ProgressQueue q;
  EXPECT_FALSE(q.Receive(10ms).has_value());
  EXPECT_TRUE(q.Send(Named("one")));
  auto got = q.Receive(10ms);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Message, "one");
  EXPECT_FALSE(q.Receive(10ms).has_value());
}

TEST(ProgressQueue, HoldsOneMessageAndASecondSenderWaits) {
  ProgressQueue q;
  std::atomic<int> sent{0};
  std::thread sender([&] {
    for (const char* m : {"one", "two"}) {
      q.Send(Named(m));
      sent++;
    }
  });
  while (sent.load() < 1) std::this_thread::yield();
  // Leaves the sender time to get past the full queue if it could; the counter rises only after a
  // Send returns.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sent.load(), 1) << "the second message went past a full queue";
  EXPECT_EQ(q.Receive(1s)->Message, "one");
  EXPECT_EQ(q.Receive(60s)->Message, "two");
  sender.join();
  EXPECT_EQ(sent.load(), 2);
}

TEST(ProgressQueue, CloseReleasesWaitingSendersAndDropsEverythingAfter) {
  ProgressQueue q;
  // Fills the only slot, so the senders started below have to wait.
  ASSERT_TRUE(q.Send(Named("pending")));
  std::atomic<int> dropped{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < 3; i++) {
    senders.emplace_back([&] {
      if (!q.Send(Named("late"))) dropped++;
    });
  }
  // Lets the senders block first. One that arrives after Close is dropped too, so the count of 3
  // holds either way.
  std::this_thread::sleep_for(20ms);
  q.Close();
  for (auto& t : senders) t.join();
  EXPECT_EQ(dropped.load(), 3);
  EXPECT_TRUE(q.Closed());
  EXPECT_FALSE(q.Send(Named("after")));
  // The pending message went with the reader; nothing waits out the time-out.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(q.Receive(1h).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
}

}  // namespace
}  // namespace bd::tasks
