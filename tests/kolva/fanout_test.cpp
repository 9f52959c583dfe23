/*
 * Sends requests from the KOLVA client to 25 local test servers and checks what comes back for
 * each one. NewRequestPacketCommon builds one request per server, SendRequestToSpecificKSCommon
 * sends them through the agents, and the results are read by server index. The fixture's net_ sets
 * faults on single servers and records requests, order of arrival and concurrency, so both ends of
 * an exchange can be compared. Time-outs depend on global multipliers and on base values in the
 * KOLVA object, which the tests change before sending. The time-out table and the health check
 * need no servers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "internal/kolva/commands.h"
#include "internal/kolva/detect.h"
#include "internal/kolva/echo.h"
#include "internal/kolva/kolva.h"
#include "internal/kolva/pown.h"
#include "internal/kolva/servant.h"
#include "internal/packet/request.h"
#include "tests/kolva/net_fixture.h"
#include "tests/support/wire_fixtures.h"

namespace bd::kolva::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The position in the vector is also the server index written into the request, so request 3 is
// meant for server 3.
std::vector<packet::RequestPacket> EchoRequests() {
  std::vector<packet::RequestPacket> out;
  for (int i = 0; i < kServers; ++i) {
    out.push_back(packet::NewRequestPacketCommon(kCtx, i, COMMAND_GROUP_STATUS, COMMAND_ECHO, {}, {}, std::nullopt, 0));
  }
  return out;
}

// Takes the steady clock, so a change of the system time cannot distort the measured waits, and
// drops fractions of a millisecond.
int64_t Since(Clock::time_point t) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - t).count();
}

TEST(TimeoutTest, SinglePrecisionTable) {
  struct Case {
    const char* name;
    uint16_t code;
    int64_t defaultMult;
    int64_t echoMult;
    int64_t expected;
  };
  // The odd values are what float arithmetic with truncation gives: 0.39 is stored as about
  // 0.38999999, the product with 10000 falls just below 3900, and cutting the fraction leaves
  // 3899. Double precision or rounding would change these rows. Echo with 150 is 4000 * 1.5 =
  // 6000.
  const Case cases[] = {
      {"39 % of 10000 is 3899, not 3900", COMMAND_DETECT, 39, 100, 3899},
      {"53 % of 10000 is 5299", COMMAND_POWN, 53, 100, 5299},
      {"150 % of 10000", COMMAND_FIX, 150, 100, 15000},
      {"defaults", COMMAND_POWN, 100, 100, 10000},
      {"Echo's base is 4000", COMMAND_ECHO, 100, 100, 4000},
      {"Echo takes the echo multiplier only", COMMAND_ECHO, 39, 150, 6000},
      {"others ignore the echo multiplier", COMMAND_DETECT, 100, 39, 10000},
      {"a code without a name gets 10000 whatever the multipliers", 999, 150, 150, 10000},
      {"a multiplier of 0 still waits 1 ms", COMMAND_DETECT, 0, 100, 1},
  };
  // One object serves all rows, so the multipliers must be read at each call and not when the
  // object is made.
  const KOLVA k = New(nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config::DEFAULT_TIMEOUT_MULT = c.defaultMult;
    config::ECHO_TIMEOUT_MULT = c.echoMult;
    EXPECT_EQ(k.CalcTimeout(c.code), c.expected);
  }
  // The multipliers are global and would carry over into later tests. The loop uses EXPECT, so a
  // failed row still gets here.
  config::DEFAULT_TIMEOUT_MULT = 100;
  config::ECHO_TIMEOUT_MULT = 100;
}

TEST(HealthTest, ThirteenActiveServersAreHealthyTwelveAreNot) {
  // Servers 13 to 24 are not touched below and show as 'n', so a private list starts with its
  // servers inactive.
  KolvaList.UsePrivateList(std::vector<std::string>(kServers, "127.0.0.1:1"));
  for (int i = 0; i < 13; ++i) KolvaList.SetActive(i, true);
  const KOLVA k = New(nullptr);
  auto [healthy, text] = k.IsHealthy(kCtx);
  EXPECT_TRUE(healthy);
  EXPECT_EQ(text, std::string(13, 'p') + std::string(12, 'n'));
  // Server 12 is the thirteenth active one. The existing object sees the change at once, because
  // the health check looks at the shared list when it is called.
  KolvaList.SetActive(12, false);
  EXPECT_FALSE(k.IsHealthy(kCtx).first);
  auto refused = NewServant(nullptr).RequireHealthy(kCtx);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().AsProgramError()->Code, perror::ERROR_KOLVA_QUORUM);
  // The refusal carries the status text, one letter per server in index order: now 12 'p' and 13
  // 'n'.
  EXPECT_EQ(refused.error().AsProgramError()->Message,
            "We can't proceed. Connections to the KOLVA are not healthy: " + std::string(12, 'p') +
                std::string(13, 'n'));
}

using FanOutTest = NetTest;

TEST_F(FanOutTest, EveryFaultSwitchMapsToItsOutcome) {
  using Faults = testnet::Faults;
  // Starts from no faults and applies one change, so each row differs from a normal server in a
  // single respect.
  auto with = [](auto set) {
    Faults f;
    set(f);
    return f;
  };
  struct Case {
    const char* name;
    Faults faults;
    config::RequestResult errCode;
    int status;  // the answer's status when errCode is 0
  };
  // One server per case, all in one fan-out: 20 s for Echo, far past a busy
  // machine's lags, and a delay beyond it that no lag could shorten.
  config::ECHO_TIMEOUT_MULT = 500;
  // The rows fall into three outcomes. No connection or no answer in time is TIMEOUT, and a
  // refused connection counts there too. An answer that is cut short or fails a check is COMMON. A
  // well-formed answer is NONE whatever its status, so the caller still has to look at the status.
  const Case cases[] = {
      {"no fault", Faults{}, config::REMOTE_RESULT_ERROR_NONE, RESPONSE_STATUS_SUCCESS},
      {"refuse", with([](Faults& f) { f.refuse = true; }), config::REMOTE_RESULT_ERROR_TIMEOUT, 0},
      {"accept and stay silent", with([](Faults& f) { f.silent = true; }), config::REMOTE_RESULT_ERROR_TIMEOUT, 0},
      {"close before the header", with([](Faults& f) { f.closeBeforeHeader = true; }),
       config::REMOTE_RESULT_ERROR_COMMON, 0},
      {"close inside the header", with([](Faults& f) { f.closeInsideHeader = true; }),
       config::REMOTE_RESULT_ERROR_COMMON, 0},
      {"truncated body", with([](Faults& f) { f.truncateBody = true; }), config::REMOTE_RESULT_ERROR_COMMON, 0},
      {"wrong index", with([](Faults& f) { f.wrongIndex = true; }), config::REMOTE_RESULT_ERROR_COMMON, 0},
      {"wrong echo bytes", with([](Faults& f) { f.wrongEcho = true; }), config::REMOTE_RESULT_ERROR_COMMON, 0},
      {"body size 1", with([](Faults& f) { f.sizeOne = true; }), config::REMOTE_RESULT_ERROR_COMMON, 0},
      {"missing trailer", with([](Faults& f) { f.missingTrailer = true; }), config::REMOTE_RESULT_ERROR_COMMON, 0},
      {"bad proof", with([](Faults& f) { f.badProof = true; }), config::REMOTE_RESULT_ERROR_COMMON, 0},
      {"status override", with([](Faults& f) { f.status = RESPONSE_STATUS_ECHO_SUCCESS; }),
       config::REMOTE_RESULT_ERROR_NONE, RESPONSE_STATUS_ECHO_SUCCESS},
      {"delay within the time-out", with([](Faults& f) { f.delay = milliseconds(40); }),
       config::REMOTE_RESULT_ERROR_NONE, RESPONSE_STATUS_SUCCESS},
      {"delay beyond the time-out", with([](Faults& f) { f.delay = milliseconds(600'000); }),
       config::REMOTE_RESULT_ERROR_TIMEOUT, 0},
      {"header and body in separate writes", with([](Faults& f) { f.splitWrites = true; }),
       config::REMOTE_RESULT_ERROR_NONE, RESPONSE_STATUS_SUCCESS},
      {"no work", with([](Faults& f) { f.noWork = true; }), config::REMOTE_RESULT_ERROR_NONE,
       RESPONSE_STATUS_ALL_PASS},
  };
  // Row i runs on server i. The 16 rows leave servers 16 to 24 without faults, and the last check
  // shows that their neighbours' failures do not affect them.
  for (size_t i = 0; i < std::size(cases); ++i) net_->SetFaults(static_cast<int>(i), cases[i].faults);
  KOLVA k = New(nullptr);
  const auto results = k.SendRequestToSpecificKSCommon(kCtx, EchoRequests());
  ASSERT_EQ(results.size(), static_cast<size_t>(kServers));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const Result& r = results[i];
    EXPECT_EQ(r.Index, static_cast<int>(i));
    EXPECT_EQ(r.ErrCode, c.errCode);
    if (c.errCode == config::REMOTE_RESULT_ERROR_NONE) {
      // ASSERT, because the next lines read through Data, which a failed request does not have.
      ASSERT_TRUE(r.Data);
      EXPECT_EQ(r.Data->Header.Status, c.status);
      EXPECT_EQ(r.Message, "OK");
      EXPECT_TRUE(r.Data->Data.empty());
    } else {
      EXPECT_FALSE(r.Data);
      EXPECT_EQ(r.RequestTime, 0);
    }
  }
  for (size_t i = std::size(cases); i < kServers; ++i) EXPECT_EQ(results[i].ErrCode, config::REMOTE_RESULT_ERROR_NONE);
}

TEST_F(FanOutTest, TimedOutServerIsGivenUpAfterItsTimeout) {
  // 1 s, a hundredth of the base: a wait that ignored the multiplier (100 s)
  // would stand far apart from it even on a loaded machine, where starting
  // the 25 agents under the thread checker can take seconds.
  config::ECHO_TIMEOUT_MULT = 1;
  testnet::Faults silent;
  silent.silent = true;
  net_->SetFaults(9, silent);
  KOLVA k = New(nullptr);
  // 1 % of 100000 ms is 1000 ms. With the normal base of 4000 the wait would be 40 ms, so the
  // lower bound below also shows that a base changed after New is used.
  k.BaseTimeouts[COMMAND_ECHO] = 100'000;
  const auto start = Clock::now();
  const auto results = k.SendRequestToSpecificKSCommon(kCtx, EchoRequests());
  const int64_t took = Since(start);
  EXPECT_EQ(results[9].ErrCode, config::REMOTE_RESULT_ERROR_TIMEOUT);
  // The 5 ms allow for differences between clocks and for rounding.
  EXPECT_GE(took, 1000 - 5);
  EXPECT_LT(took, 60'000);
}

TEST_F(FanOutTest, ServerThatNeverReadsCannotHoldTheWrite) {
  // Replaces the fixture's network with one whose servers have small receive buffers. Together
  // with the small send buffer this keeps the kernel from taking in the whole request while the
  // server reads nothing.
  StartNetwork(testnet::Options{.receiveBufferBytes = 4096});
  TCP_SEND_BUFFER_BYTES = 4096;
  // A request far larger than both buffers: its write must block.
  const packet::RequestPacket big =
      packet::NewRequestPacketCommon(kCtx, 0, COMMAND_GROUP_AUTH, COMMAND_POWN, packet::Bytes(60000, 7), {},
                                     std::nullopt, 0);
  // A single agent is used, so the measured time is that of one exchange without the start of 25
  // agents.
  DetectionAgent agent = NewDetectionAgent(0, nullptr);
  // The same request is answered while the server reads.
  EXPECT_EQ(agent.SendRequestCommon(kCtx, big).ErrCode, config::REMOTE_RESULT_ERROR_NONE);
  // Set only after the successful request, which keeps the longer normal time-out and so cannot
  // fail on a slow machine.
  agent.SetTimeout(300);

  testnet::Faults silent;
  silent.silent = true;
  net_->SetFaults(0, silent);
  const auto start = Clock::now();
  const Result r = agent.SendRequestCommon(kCtx, big);
  const int64_t took = Since(start);
  EXPECT_EQ(r.ErrCode, config::REMOTE_RESULT_ERROR_TIMEOUT);
  EXPECT_GE(took, 300 - 5);
  EXPECT_LT(took, 60'000) << "a write held by the server would never end";
}

TEST_F(FanOutTest, ExcludedServerIsNotContactedButReportsProgress) {
  // The order matters: New copies the active flag into the agents, so server 6 stays excluded for
  // k although it is active again before the send.
  KolvaList.SetActive(6, false);
  Watcher w;
  KOLVA k = New(w.channel);
  KolvaList.SetActive(6, true);  // a later change does not reach the agents made before it
  const auto results = k.SendRequestToSpecificKSCommon(kCtx, EchoRequests());
  // Stop is called after the fan-out has returned, so the reports of all agents have been made by
  // then.
  const auto progress = w.Stop();

  EXPECT_EQ(results[6].ErrCode, config::REMOTE_RESULT_ERROR_SKIPPED);
  EXPECT_EQ(net_->Requests(6), 0);
  ASSERT_EQ(progress.size(), static_cast<size_t>(kServers));
  std::set<int> seen;
  for (const auto& p : progress) {
    EXPECT_EQ(p.Status, "running");
    // Each report stands for one server and is not a running total. The server index is in Data,
    // and the set below shows that no index is missing or repeated.
    EXPECT_EQ(p.Progress, 1);
    EXPECT_EQ(p.Code, 0);
    const int idx = p.Data.get<int>();
    EXPECT_EQ(p.Message, "Last received response was from Kolva " + std::to_string(idx));
    seen.insert(idx);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kServers));
}

TEST_F(FanOutTest, AgentsDoNotBlockOnAProgressQueueWhoseWatcherIsGone) {
  // Nothing here reads the queue. The thread holds its own reference, so the queue lives until
  // Close has run.
  auto orphan = std::make_shared<tasks::ProgressQueue>();
  std::thread closer([orphan] {
    std::this_thread::sleep_for(milliseconds(100));
    orphan->Close();  // the watcher timed out and left
  });
  KOLVA k = New(orphan);
  const auto results = k.SendRequestToSpecificKSCommon(kCtx, EchoRequests());
  closer.join();
  // Reports that nobody takes must not cost a result: all servers count as answered, whether their
  // report met an open or a closed queue.
  for (const auto& r : results) EXPECT_EQ(r.ErrCode, config::REMOTE_RESULT_ERROR_NONE);
}

TEST_F(FanOutTest, OnlyTargetedServersAreAskedEachOnce) {
  KOLVA k = New(nullptr);
  // The repeated 3 is sent once, and 99 and -1 match no server and are ignored. The results still
  // cover all 25 servers, with SKIPPED for those not targeted.
  const auto results = k.SendRequestToSpecificKSCommon(kCtx, EchoRequests(), std::vector<int>{3, 3, 99, -1});
  for (int i = 0; i < kServers; ++i) {
    EXPECT_EQ(results[i].ErrCode, i == 3 ? config::REMOTE_RESULT_ERROR_NONE : config::REMOTE_RESULT_ERROR_SKIPPED);
    EXPECT_EQ(net_->Requests(i), i == 3 ? 1 : 0);
  }
}

TEST_F(FanOutTest, SerialModeAsksOneServerAtATimeInIndexOrder) {
  config::SERIAL_MODE = true;
  KOLVA k = New(nullptr);
  const auto results = k.SendRequestToSpecificKSCommon(kCtx, EchoRequests());
  std::vector<int> order(kServers);
  for (int i = 0; i < kServers; ++i) order[i] = i;
  // The order of arrival is recorded at the servers, so it shows the real sequence on the wire and
  // not just the order of the results.
  EXPECT_EQ(net_->Arrivals(), order);
  EXPECT_EQ(net_->MaxConcurrent(), 1);
  for (const auto& r : results) EXPECT_EQ(r.ErrCode, config::REMOTE_RESULT_ERROR_NONE);
}

TEST_F(FanOutTest, ParallelModeAsksAllServersAtOnce) {
  // Each server holds its answer 10 s, far longer than a busy machine takes
  // to start the 25 agents: all 25 requests are at their servers together.
  // One after another, one would be at a time.
  config::ECHO_TIMEOUT_MULT = 1000;  // 40 s
  testnet::Faults slow;
  slow.delay = milliseconds(10'000);
  for (int i = 0; i < kServers; ++i) net_->SetFaults(i, slow);
  KOLVA k = New(nullptr);
  const auto results = k.SendRequestToSpecificKSCommon(kCtx, EchoRequests());
  EXPECT_EQ(net_->MaxConcurrent(), kServers);
  for (const auto& r : results) EXPECT_EQ(r.ErrCode, config::REMOTE_RESULT_ERROR_NONE);
}

TEST_F(FanOutTest, CommandsPutTheGoldenBytesOnTheWire) {
  namespace fx = testnet::fixtures;
  brisel::Brisel coin = brisel::NewFromData(6, fx::kCoinDenomination, fx::kCoinSn, "");
  // Only the values for server 7 are set, which is why the Detect and Pown requests are compared
  // at that server.
  coin.SetAn(7, *brisel::NumberFromHex(fx::kCoinAn));
  coin.SetPan(7, *brisel::NumberFromHex(fx::kCoinPan));
  std::vector<brisel::Brisel> coins{coin};

  Echo(NewServant(nullptr)).Run(kCtx);
  // LastRequest keeps just the latest request of a server, so each comparison has to come before
  // the next command runs; Pown replaces what Detect sent to server 7.
  EXPECT_EQ(net_->LastRequest(3), packet::Bytes(fx::kEchoToServer3.begin(), fx::kEchoToServer3.end()));
  ASSERT_TRUE(Detect(NewServant(nullptr)).Run(kCtx, coins));
  EXPECT_EQ(net_->LastRequest(7), packet::Bytes(fx::kDetectToServer7.begin(), fx::kDetectToServer7.end()));
  Pown(NewServant(nullptr)).Run(kCtx, coins);
  EXPECT_EQ(net_->LastRequest(7), packet::Bytes(fx::kPownToServer7.begin(), fx::kPownToServer7.end()));
}

}  // namespace
}  // namespace bd::kolva::testing
