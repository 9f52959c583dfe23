#include <gtest/gtest.h>

#include <chrono>

#include "internal/chatkolva/commands.h"
#include "internal/chatkolva/echo.h"
#include "internal/chatkolva/kolva.h"
#include "internal/chatkolva/servant.h"
#include "tests/chatkolva/chat_fixture.h"
#include "tests/support/chat_fixtures.h"

// The fan-out and the TCP transport against the local chat network.
namespace bd::chatkolva::testing {
namespace {

namespace fx = testnet::chat::fixtures;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

class FanoutTest : public ChatNetTest {
 protected:
  void SetUp() override {
    ChatNetTest::SetUp();
    // A message-like command: 250 and the server's index as body.
    for (uint16_t code : {COMMAND_POLL_MESSAGES, COMMAND_AI_GET_MESSAGE, COMMAND_GETTICKET}) {
      net_->Register(code, [](chatnet::ServerView s, const chatnet::Request&) {
        return chatnet::Answer{250, {static_cast<uint8_t>(s.index)}};
      });
    }
  }

  static Requests All(uint16_t code) {
    Requests rs;
    for (int i = 0; i < kServers; ++i) rs[i] = code == COMMAND_ECHO ? EchoRequest(i) : ChatRequest(code, i, {});
    return rs;
  }

  static int Count(const std::vector<Result>& rs, config::RequestResult errCode) {
    return static_cast<int>(std::count_if(rs.begin(), rs.end(), [&](const Result& r) { return r.ErrCode == errCode; }));
  }

  // One request to server 7 alone, with the faults of that server.
  Result AskServer7(chatnet::Faults f, uint16_t code = COMMAND_AI_GET_MESSAGE) {
    Fault(7, std::move(f));
    KOLVA k = New(nullptr);
    last_ = std::make_unique<KOLVA>(std::move(k));
    auto results = last_->SendRequestToSpecificKS(kCtx, All(code), 0, {7}, false);
    for (int i = 0; i < kServers; ++i) {
      if (i != 7) {
        EXPECT_EQ(results[i].ErrCode, config::REMOTE_RESULT_ERROR_SKIPPED) << i;
      }
    }
    return results[7];
  }

  std::unique_ptr<KOLVA> last_;
};

TEST_F(FanoutTest, EchoOfAllServersOnTheWire) {
  Echo echo(NewServant(nullptr));
  const EchoOutput out = echo.Run(kCtx);
  EXPECT_EQ(out.Online, 25);
  EXPECT_EQ(out.PownString, std::string(25, 'p'));
  for (int i = 0; i < kServers; ++i) EXPECT_EQ(net_->Requests(i), 1) << i;
  const Bytes wire = net_->LastRequest(3);
  EXPECT_EQ(wire, Bytes(fx::kEchoToServer3.begin(), fx::kEchoToServer3.end()));
  EXPECT_EQ(net_->AnswerTo(3, wire), Bytes(fx::kEchoAnswerOfServer3.begin(), fx::kEchoAnswerOfServer3.end()));
}

TEST_F(FanoutTest, RefusedWholeBeforeAnythingIsSent) {
  struct Case {
    const char* what;
    Requests requests;
    std::optional<std::vector<int>> targets;
    std::string message;
  };
  Requests unknown = All(COMMAND_POLL_MESSAGES);
  for (int i = 0; i < kServers; ++i) unknown[i][5] = static_cast<uint8_t>(999 & 0xFF), unknown[i][4] = 999 >> 8;
  Requests shortOne = All(COMMAND_POLL_MESSAGES);
  shortOne[4].resize(21);
  Requests tooLong = All(COMMAND_POLL_MESSAGES);
  tooLong[2].resize(kMaxRequestSize + 1);
  std::vector<Case> cases;
  cases.push_back({"unknown command", unknown, std::nullopt, "Command 999 is not supported for Kolva0"});
  cases.push_back({"short request", shortOne, std::nullopt, "Data is less that a header size for Kolva4"});
  cases.push_back({"too long", tooLong, std::nullopt, "Data is more than a request can carry for Kolva2"});
  cases.push_back({"index 25", All(COMMAND_AI_GET_MESSAGE), std::vector<int>{25}, "Kolva index 25 is out of range"});
  cases.push_back({"index -1", All(COMMAND_AI_GET_MESSAGE), std::vector<int>{-1}, "Kolva index -1 is out of range"});
  for (auto& c : cases) {
    KOLVA k = New(nullptr);
    const auto results = k.SendRequestToSpecificKSCommon(kCtx, c.requests, 0, c.targets, false);
    ASSERT_EQ(results.size(), 25u);
    for (int i = 0; i < kServers; ++i) {
      EXPECT_EQ(results[i].Index, i) << c.what;
      EXPECT_EQ(results[i].ErrCode, config::REMOTE_RESULT_ERROR_SKIPPED) << c.what;
      EXPECT_EQ(results[i].Message, c.message) << c.what;
    }
  }
  for (int i = 0; i < kServers; ++i) EXPECT_EQ(net_->Requests(i), 0);
}

TEST_F(FanoutTest, TimeOuts) {
  KOLVA k = New(nullptr);
  config::DEFAULT_TIMEOUT_MULT = 100;
  EXPECT_EQ(k.CalcTimeout(COMMAND_DETECT), 8000);
  EXPECT_EQ(k.CalcTimeout(COMMAND_POLL_MESSAGES), 10000);
  EXPECT_EQ(k.CalcTimeout(COMMAND_FIX_V2), 32000);
  EXPECT_EQ(k.CalcTimeout(999), 10000);
  config::DEFAULT_TIMEOUT_MULT = 39;
  EXPECT_EQ(k.CalcTimeout(COMMAND_POLL_MESSAGES), 3899);
  config::ECHO_TIMEOUT_MULT = 150;
  EXPECT_EQ(k.CalcTimeout(COMMAND_ECHO), 7500);
  EXPECT_EQ(k.CalcTimeout(COMMAND_ECHO_EXT), 1949);  // 0.39f * 5000 is just under 1950
}

// The waits of these cases leave every answer that should come room far
// past a busy machine's lags, and the answers that should not come are held
// far past the waits: the first wait is 10 minutes (the agents' time-outs
// longer still), the next wait 15 s.
constexpr int64_t kLongFirstWait = 600'000;
constexpr int64_t kLongNextWait = 15'000;

TEST_F(FanoutTest, ASlowServerIsNotWaitedForOnceAGoodAnswerCame) {
  // Server 11 answers within the first wait but long after the next wait
  // that the others' answers start: its answer, had the fan-out waited for
  // it, would have come back as one.
  chatnet::Faults slow;
  slow.delay = milliseconds(120'000);
  Fault(11, slow);
  KOLVA k = New(nullptr);
  k.BaseTimeouts[COMMAND_POLL_MESSAGES] = kLongFirstWait;
  k.NextWait = kLongNextWait;
  const auto results = k.SendRequest(kCtx, All(COMMAND_POLL_MESSAGES), 0);
  EXPECT_EQ(results[11].ErrCode, config::REMOTE_RESULT_ERROR_TIMEOUT);
  EXPECT_EQ(Count(results, config::REMOTE_RESULT_ERROR_NONE), 24);
}

TEST_F(FanoutTest, OnlyAGoodAnswerShortensTheWait) {
  // Server 0 answers at once, the others after 30 s (room for a loaded
  // machine to bring server 0's answer first), within the first wait and
  // long after the next wait. A damaged-request status does not shorten
  // the first wait ...
  chatnet::Faults late;
  late.delay = milliseconds(30'000);
  for (int i = 1; i < kServers; ++i) Fault(i, late);
  chatnet::Faults refused;
  refused.status = RESPONSE_STATUS_SERVER_ENCRYPTION;
  Fault(0, refused);
  KOLVA k = New(nullptr);
  k.BaseTimeouts[COMMAND_POLL_MESSAGES] = kLongFirstWait;
  k.NextWait = kLongNextWait;
  auto results = k.SendRequest(kCtx, All(COMMAND_POLL_MESSAGES), 0);
  EXPECT_EQ(Count(results, config::REMOTE_RESULT_ERROR_NONE), 25);

  // ... a good answer does.
  Fault(0, chatnet::Faults{});
  KOLVA k2 = New(nullptr);
  k2.BaseTimeouts[COMMAND_POLL_MESSAGES] = kLongFirstWait;
  k2.NextWait = kLongNextWait;
  results = k2.SendRequest(kCtx, All(COMMAND_POLL_MESSAGES), 0);
  EXPECT_EQ(results[0].ErrCode, config::REMOTE_RESULT_ERROR_NONE);
  EXPECT_EQ(Count(results, config::REMOTE_RESULT_ERROR_TIMEOUT), 24);
}

TEST_F(FanoutTest, TheFirstWaitRunsOutWhenNobodyAnswers) {
  // The servers answer long after the first wait and well within the
  // agents' own time-out: had the fan-out waited past its first wait, their
  // answers would have come back. The time taken is no measure of it on a
  // loaded machine, where starting the 25 agents under the thread checker
  // takes seconds before the first wait begins.
  chatnet::Faults late;
  late.delay = milliseconds(120'000);
  for (int i = 0; i < kServers; ++i) Fault(i, late);
  KOLVA k = New(nullptr);
  k.BaseTimeouts[COMMAND_POLL_MESSAGES] = 2000;  // the first wait; agents 1000 ms at 50 %
  config::DEFAULT_TIMEOUT_MULT = 15000;         // agents 5 minutes: the fan-out's wait ends first
  const auto started = Clock::now();
  const auto results = k.SendRequest(kCtx, All(COMMAND_POLL_MESSAGES), 0);
  const auto took = Clock::now() - started;
  EXPECT_GE(took, milliseconds(2000));
  EXPECT_EQ(Count(results, config::REMOTE_RESULT_ERROR_TIMEOUT), 25);
}

TEST_F(FanoutTest, EchoWaitsForEveryServer) {
  chatnet::Faults slow;
  slow.delay = milliseconds(700);
  Fault(9, slow);
  KOLVA k = New(nullptr);
  k.NextWait = 50;  // not used in echo mode
  const auto started = Clock::now();
  const auto results = k.SendRequest(kCtx, All(COMMAND_ECHO), 0);
  EXPECT_GE(Clock::now() - started, milliseconds(700));
  EXPECT_EQ(Count(results, config::REMOTE_RESULT_ERROR_NONE), 25);
  EXPECT_GE(results[9].RequestTime, 700);
}

TEST_F(FanoutTest, ResendOnceOnStatus31) {
  chatnet::Faults once;
  once.status31 = 1;
  Fault(5, once);
  chatnet::Faults twice;
  twice.status31 = 2;
  Fault(6, twice);
  Watcher watcher;
  KOLVA k = New(watcher.channel);
  const auto results = k.SendRequest(kCtx, All(COMMAND_POLL_MESSAGES), 0);
  const auto progress = watcher.Stop();
  ASSERT_EQ(results[5].ErrCode, config::REMOTE_RESULT_ERROR_NONE);
  EXPECT_EQ(results[5].Data[2], RESPONSE_STATUS_SUCCESS);
  ASSERT_EQ(results[6].ErrCode, config::REMOTE_RESULT_ERROR_NONE);
  EXPECT_EQ(results[6].Data[2], RESPONSE_STATUS_ORDER_OR_LOSS);  // the first answer stays
  EXPECT_EQ(net_->Requests(5), 2);
  EXPECT_EQ(net_->Requests(6), 2);
  EXPECT_EQ(net_->Requests(7), 1);
  // One progress message per server: a resend reports none.
  ASSERT_EQ(progress.size(), 25u);
  std::vector<int> seen(25, 0);
  for (const auto& p : progress) {
    EXPECT_EQ(p.Status, "running");
    EXPECT_EQ(p.Progress, 1);
    ++seen[p.Data.get<int>()];
  }
  EXPECT_EQ(seen, std::vector<int>(25, 1));
}

TEST_F(FanoutTest, OneServerCommandThatGetsNoAnswer) {
  chatnet::Faults silent;
  silent.silent = true;
  config::DEFAULT_TIMEOUT_MULT = 5;  // 500 ms
  const Result r = AskServer7(silent);
  EXPECT_EQ(r.ErrCode, config::REMOTE_RESULT_ERROR_TIMEOUT);
  EXPECT_TRUE(r.Data.empty());
}

TEST_F(FanoutTest, AnswersAsTheyComeOverTcp) {
  struct Case {
    const char* what;
    chatnet::Faults faults;
    int errCode;  // the result's, as a number
    size_t dataSize;
    // The agent's time-out multiplier where the case needs one of its own
    // (0: the default, far past any lag of a busy machine).
    int timeoutMult = 0;
  };
  // The handler's answer is 13 bytes: the header and the server's index.
  std::vector<Case> cases;
  cases.push_back({"sound", {}, 0, 13});
  {
    chatnet::Faults f;
    f.sizeField = 0;  // complete after 12 bytes
    f.splitAt = 12;
    cases.push_back({"size 0", f, 0, 12});
  }
  {
    chatnet::Faults f;
    f.sizeField = 5;  // complete after the read that brought the header
    f.splitAt = 12;
    cases.push_back({"size 5", f, 0, 12});
  }
  {
    chatnet::Faults f;
    f.splitAt = 5;  // the size comes from the whole header, not the second read
    cases.push_back({"split after 5", f, 0, 13});
  }
  {
    chatnet::Faults f;
    f.shortAnswer = 8;
    cases.push_back({"closed after 8 bytes", f, 2, 0});
  }
  {
    chatnet::Faults f;
    f.sizeField = 40;  // more than comes
    f.stallAfter = 13;
    // The agent gives up after 1 s; the server holds the cut answer 5 s
    // before it closes, which would read as an unusable answer instead.
    cases.push_back({"promises more than comes", f, 1, 0, 10});
  }
  {
    chatnet::Faults f;
    f.wrongIndex = true;
    cases.push_back({"other server's index", f, 2, 0});
  }
  {
    chatnet::Faults f;
    f.wrongEcho = true;
    cases.push_back({"wrong echo byte", f, 2, 0});
  }
  {
    chatnet::Faults f;
    f.down = true;
    cases.push_back({"down", f, 3, 0});
  }
  const auto defaultMult = config::DEFAULT_TIMEOUT_MULT.load();
  for (auto& c : cases) {
    config::DEFAULT_TIMEOUT_MULT = c.timeoutMult ? c.timeoutMult : defaultMult;
    const Result r = AskServer7(c.faults);
    EXPECT_EQ(r.ErrCode, static_cast<config::RequestResult>(c.errCode)) << c.what;
    EXPECT_EQ(r.Data.size(), c.dataSize) << c.what;
    if (c.errCode == 0) {
      EXPECT_EQ(r.Message, "OK") << c.what;
    }
  }
}

TEST_F(FanoutTest, FurtherBytesOfAnOpenAnswer) {
  // The answer says it is 12 bytes long; its 13th byte comes a second later,
  // and then the server closes.
  chatnet::Faults f;
  f.sizeField = 12;
  f.splitAt = 12;
  f.shortAnswer = 13;
  const Result r = AskServer7(f);
  ASSERT_EQ(r.ErrCode, config::REMOTE_RESULT_ERROR_NONE);
  ASSERT_EQ(r.Data.size(), 12u);
  const Result more = last_->ReadBytesFromDA(kCtx, 7, 2);
  EXPECT_EQ(more.ErrCode, config::REMOTE_RESULT_ERROR_NONE);
  EXPECT_EQ(more.Data, Bytes{7});
  // A server without a connection has nothing to read.
  EXPECT_EQ(last_->ReadBytesFromDA(kCtx, 8, 2).ErrCode, config::REMOTE_RESULT_ERROR_COMMON);
}

TEST_F(FanoutTest, AMixedAnswerFetchesTheRestOfItsBitmap) {
  net_->Register(COMMAND_GETTICKET, [](chatnet::ServerView, const chatnet::Request&) {
    return chatnet::Answer{243, {0xFF, 0x01}};
  });
  chatnet::Faults f;
  f.sizeField = 13;  // the second bitmap byte is not announced
  f.splitAt = 13;
  const Result r = AskServer7(f, COMMAND_GETTICKET);
  ASSERT_EQ(r.ErrCode, config::REMOTE_RESULT_ERROR_NONE);
  ASSERT_EQ(r.Data.size(), 13u);
  Servant s;
  s.Kolva = std::move(*last_);
  std::vector<chat::chatcoin::Brisel> coins(9, chat::chatcoin::NewFromData(1));
  EXPECT_EQ(s.CommonMixedSuccessFunction(kCtx, 7, 243, coins, r.Data).status, config::KOLVA_STATUS_PASS);
  for (const auto& c : coins) EXPECT_EQ(c.Statuses[7], config::KOLVA_STATUS_PASS);
}

}  // namespace
}  // namespace bd::chatkolva::testing
