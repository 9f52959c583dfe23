#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "internal/chat/tarnelvaults/tarnelvaults.h"
#include "internal/monitor/chat_monitor.h"
#include "tests/chatkolva/chat_fixture.h"

// The chat monitor's pass over the local chat network: which servers stay
// active, by their echo and their latency.
namespace bd::monitor {
namespace {

using chatkolva::ChatLists;
using chatkolva::testing::kCtx;
using std::chrono::milliseconds;

using Faults = chatkolva::testing::chatnet::Faults;

// Every server answers after the same 100 ms, so that a hiccup of a loaded
// machine (a few ms, or tens under the thread checker) never makes one look
// slow: the latency rule cuts only a step larger than the mean.
class ChatMonitorTest : public chatkolva::testing::ChatNetTest {
 protected:
  void SetUp() override {
    ChatNetTest::SetUp();
    for (int i = 0; i < 25; ++i) Fault(i, Even());
  }
  static Faults Even() {
    Faults f;
    f.delay = milliseconds(100);
    return f;
  }
  void EvenAll() {
    for (int i = 0; i < 25; ++i) Fault(i, Even());
  }
};

TEST_F(ChatMonitorTest, EveryServerThatAnswersStaysActive) {
  for (int i = 0; i < 25; ++i) ChatLists.SetActive(i, false);
  DoMonitorChatTask(kCtx);
  EXPECT_EQ(ShowChatKolvaList(kCtx), std::string(25, 'p'));
  EXPECT_EQ(ChatLists.ActiveAddress(4), net_->Addresses()[4]);
}

TEST_F(ChatMonitorTest, ExcludesTheDownTheFailingAndTheSlow) {
  Faults down = Even();
  down.down = true;
  Fault(2, down);
  Faults fails = Even();
  fails.status = 251;  // it answered, but not with success
  Fault(5, fails);
  // Slower than the others by far more than a busy machine spreads their
  // answers, and well within the echo's wait.
  config::ECHO_TIMEOUT_MULT = 1200;  // 60 s for either echo
  config::DEFAULT_TIMEOUT_MULT = 1200;
  Faults slow;
  slow.delay = milliseconds(20'000);
  Fault(9, slow);
  DoMonitorChatTask(kCtx);
  std::string want(25, 'p');
  want[2] = want[5] = want[9] = '-';
  EXPECT_EQ(ShowChatKolvaList(kCtx), want);
  EXPECT_EQ(ChatLists.ActiveAddress(9), "");

  // The next pass echoes the excluded servers too and takes them back.
  EvenAll();
  DoMonitorChatTask(kCtx);
  EXPECT_EQ(ShowChatKolvaList(kCtx), std::string(25, 'p'));
}

TEST_F(ChatMonitorTest, NoAddressesLeaveEveryEntryExcluded) {
  ChatLists.Clear();
  DoMonitorChatTask(kCtx);
  EXPECT_EQ(ShowChatKolvaList(kCtx), std::string(25, '-'));
  EXPECT_EQ(net_->Requests(0), 0);
}

TEST_F(ChatMonitorTest, StartsWithAPassAndRepeatsItUntilStopped) {
  Faults down = Even();
  down.down = true;
  Fault(0, down);
  ChatMonitor monitor(MonitorOptions{milliseconds(50)});
  monitor.Start();
  // The first pass ran on this thread.
  EXPECT_EQ(ShowChatKolvaList(kCtx)[0], '-');
  EXPECT_GE(net_->Requests(1), 1);  // the loop may have run its next pass already
  EvenAll();
  // A pass makes every server active before its echo, so an active server
  // 0 alone does not show a pass that saw it answer; and on a loaded
  // machine a pass may have started before the fault was lifted. The second
  // pass to reach server 1 from here started after the first had ended,
  // so it and every later one see server 0 answer; Stop waits for the one
  // in flight.
  const int before = net_->Requests(1);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (net_->Requests(1) < before + 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  monitor.Stop();
  EXPECT_EQ(ChatLists.ActiveAddress(0), net_->Addresses()[0]);
  const int seen = net_->Requests(1);
  EXPECT_GE(seen, 2);
  std::this_thread::sleep_for(milliseconds(150));
  EXPECT_EQ(net_->Requests(1), seen);  // stopped: no more passes
}

// The chat servers are down at start-up, so the identity coin's check
// fails and the monitor's first pass excludes every server. A pass after
// they are back takes them in again and its retry passes the check.
TEST_F(ChatMonitorTest, APassAfterAnOutageRetriesTheIdentityCoinsCheck) {
  namespace tv = chat::tarnelvaults;
  tv::ResetForTest();
  const auto data = Coin(40000).GetData();
  ASSERT_TRUE(data);
  std::ofstream(tv::IDCoinPath(), std::ios::binary)
      .write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
  // Damaged answers from every server (their ports stay open).
  Faults damaged = Even();
  damaged.status31 = 1 << 20;
  for (int i = 0; i < 25; ++i) Fault(i, damaged);
  EXPECT_FALSE(tv::CheckIDCoin(kCtx));
  ASSERT_TRUE(tv::IsError());

  ChatMonitor monitor(MonitorOptions{milliseconds(50)}, tv::RetryIDCoin);
  monitor.Start();
  EXPECT_EQ(ShowChatKolvaList(kCtx), std::string(25, '-'));
  EvenAll();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!tv::IsDone() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(10));
  monitor.Stop();
  EXPECT_TRUE(tv::IsDone()) << tv::StatusDetails();
  tv::JoinBackground();
  tv::ResetForTest();
}

TEST_F(ChatMonitorTest, ThePrivateListModeRunsItsOwnFirstPass) {
  config::USE_LOCAL_KOLVAS = true;
  ChatMonitor monitor(MonitorOptions{std::chrono::hours(1)});
  monitor.Start();
  monitor.Stop();
  EXPECT_EQ(ShowChatKolvaList(kCtx), std::string(25, 'p'));
}

}  // namespace
}  // namespace bd::monitor
