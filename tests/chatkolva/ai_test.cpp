#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "internal/chatkolva/ai.h"
#include "internal/chatkolva/commands.h"
#include "internal/utils/utils.h"
#include "tests/chatkolva/chat_fixture.h"
#include "tests/support/chat_ai_commands.h"
#include "tests/support/log_capture.h"
#include "tests/support/peak_memory.h"

// The AI commands against the local chat network: the network's own AI
// service for the round trips, and hand-made answers for the edges of the
// answer layouts.
namespace bd::chatkolva::testing {
namespace {

constexpr uint32_t kMe = 4242;
constexpr uint32_t kAI = 26000;

Bytes Be(uint32_t v, size_t n) {
  Bytes out;
  for (size_t k = n; k-- > 0;) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One poll record: id, sender, length, conversation.
Bytes Record(uint32_t id, uint32_t from, uint16_t length, uint16_t conversation) {
  return Cat({Be(id, 4), Be(from, 3), Be(length, 2), Be(conversation, 2)});
}

// A get answer: count, sender, id, time, prompt and consumed tokens, text.
Bytes GetBody(uint16_t count, uint32_t id, std::string_view text) {
  return Cat({Be(count, 2), Be(kAI, 3), Be(id, 4), Be(1700000000, 4), Be(7, 4), Be(12, 4),
              Bytes(text.begin(), text.end())});
}

class AICommandTest : public ChatNetTest {
 protected:
  void SetUp() override {
    ChatNetTest::SetUp();
    if (HasFatalFailure()) return;
    me_ = Coin(kMe);
    ai_ = chatnet::AiService::Install(*net_, nullptr);
  }

  // The body of the last request to a server: after header and challenge,
  // without the trailer.
  Bytes LastBody(int server) {
    const Bytes r = net_->LastRequest(server);
    if (r.size() < kRequestHeaderSize + kChallengeSize + kTrailerSize) return {};
    return Bytes(r.begin() + kRequestHeaderSize + kChallengeSize, r.end() - kTrailerSize);
  }

  // Every server answers with what `body` gives for its index (nullopt: fail).
  void AnswerWith(uint16_t code, std::function<std::optional<Bytes>(int)> body) {
    net_->Register(code, [body](chatnet::ServerView s, const chatnet::Request&) {
      auto b = body(s.index);
      if (!b) return chatnet::Answer{chatnet::kFail, {}};
      return chatnet::Answer{chatnet::kSuccess, std::move(*b)};
    });
  }

  chat::chatcoin::Brisel me_;
  std::shared_ptr<chatnet::AiService> ai_;
};

TEST_F(AICommandTest, PostPollGetRoundTrip) {
  const std::string prompt = "user: tell me three things";
  const auto before = static_cast<uint32_t>(std::time(nullptr));
  ASSERT_TRUE(AIPost(kCtx, me_, kAI, 9, 6, Bytes(prompt.begin(), prompt.end())));
  const auto prompts = ai_->Prompts(6);
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].payer, kMe);
  EXPECT_EQ(prompts[0].to, kAI);
  EXPECT_EQ(prompts[0].conversation, 9);
  EXPECT_EQ(prompts[0].text, prompt);
  EXPECT_GE(prompts[0].time, before);
  EXPECT_LE(prompts[0].time, before + 5);
  // Only the one server was asked.
  for (int i = 0; i < kServers; ++i) EXPECT_EQ(net_->Requests(i), i == 6 ? 1 : 0) << i;

  auto headers = AIPoll(kCtx, me_);
  ASSERT_TRUE(headers);
  ASSERT_EQ(headers->size(), 1u);
  const AIMessageHeader h = (*headers)[0];
  EXPECT_EQ(h.KolvaIDX, 6);
  EXPECT_EQ(h.From, kAI);
  EXPECT_EQ(h.ConversationID, 9);
  const auto held = ai_->Held(6, kMe);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(h.ID, held[0].id);
  EXPECT_EQ(h.Length, held[0].text.size());

  auto m = AIGet(kCtx, me_, h);
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_EQ(m->ID, h.ID);
  EXPECT_EQ(m->Sn, kAI);
  EXPECT_EQ(std::string(m->Data.begin(), m->Data.end()), held[0].text);
  EXPECT_EQ(m->PromptTokens, 5u);
  EXPECT_EQ(m->ConsumedTokens, held[0].consumedTokens);
  EXPECT_GT(m->ConsumedTokens, 0u);
  EXPECT_EQ(AIClock::to_time_t(m->Timestamp), static_cast<std::time_t>(prompts[0].time));
  // Fetched once, the answer is no longer held.
  EXPECT_TRUE(ai_->Held(6, kMe).empty());
  auto again = AIPoll(kCtx, me_);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
}

TEST_F(AICommandTest, PollRequestBodyIsSerialAndNumberOfEachServer) {
  ASSERT_TRUE(AIPoll(kCtx, me_));
  for (int i : {0, 13, 24}) {
    const Bytes r = net_->LastRequest(i);
    ASSERT_GE(r.size(), 24u);
    EXPECT_EQ(uint16_t(r[4] << 8 | r[5]), COMMAND_AI_POLL_MESSAGES);
    EXPECT_EQ(LastBody(i), Cat({Be(kMe, 3), *utils::HexDecode(me_.Ans[i])})) << i;
  }
}

TEST_F(AICommandTest, PollWithEveryServerDownIsEmpty) {
  for (int i = 0; i < kServers; ++i) Fault(i, {.down = true});
  auto headers = AIPoll(kCtx, me_);
  ASSERT_TRUE(headers);
  EXPECT_TRUE(headers->empty());
}

TEST_F(AICommandTest, PollKeepsTheLowestServersFieldsAndSkipsBrokenBodies) {
  AnswerWith(COMMAND_AI_POLL_MESSAGES, [](int i) -> std::optional<Bytes> {
    if (i == 3) return Record(77, kAI, 40, 1);
    if (i == 9) return Cat({Record(77, 26011, 50, 2), Record(55, kAI, 8, 4)});
    if (i == 5) return Cat({Record(99, kAI, 5, 5), Bytes{0}});  // 12 bytes
    if (i == 2) return std::nullopt;
    return Bytes{};
  });
  auto headers = AIPoll(kCtx, me_);
  ASSERT_TRUE(headers);
  ASSERT_EQ(headers->size(), 2u);
  std::sort(headers->begin(), headers->end(), [](auto& a, auto& b) { return a.ID < b.ID; });
  EXPECT_EQ((*headers)[0].ID, 55u);
  EXPECT_EQ((*headers)[0].KolvaIDX, 9);
  EXPECT_EQ((*headers)[1].ID, 77u);
  EXPECT_EQ((*headers)[1].KolvaIDX, 3);
  EXPECT_EQ((*headers)[1].ConversationID, 1);
  EXPECT_EQ((*headers)[1].From, kAI);
  EXPECT_EQ((*headers)[1].Length, 40u);
}

// One server that names a million and a half answers it does not hold, as
// many as its answer's size can say, costs a bounded amount of memory and
// a few log lines, and counts as failed. One that names no more than a
// server may hold is read; one that names more leaves the others' answers
// the poll's.
TEST_F(AICommandTest, OneServerNamingTooManyAnswersCostsLittle) {
#if defined(__SANITIZE_THREAD__)
  // As for the person poll's flood: the address-checked build runs it.
  GTEST_SKIP() << "too slow under the thread checker for the fan-out's waits";
#endif
  constexpr int kFlooding = 3;
  constexpr size_t kFlood = (0xFFFFFF - kAnswerHeaderSize) / kAIPollRecordSize;
  // The flood is the one answer to wait for: every other server refuses the
  // connection at once. It has long to come, as has each next answer.
  config::DEFAULT_TIMEOUT_MULT = 1200;
  FIRST_WAIT_MS = 120'000;
  for (int i = 0; i < kServers; ++i) {
    if (i != kFlooding) Fault(i, chatnet::Faults{.down = true});
  }
  ai_->Hold(kFlooding, kMe, {.id = 77, .from = kAI, .conversation = 2, .text = "an answer"});
  ai_->SetMadeUp(kFlooding, kFlood - 1);
  testnet::LogCapture log;
  testnet::ResetPeak();
  const long before = testnet::PeakKb();
  auto headers = AIPoll(kCtx, me_);
  const long grown = testnet::PeakKb() - before;
  ASSERT_TRUE(headers);
  EXPECT_TRUE(headers->empty()) << headers->size() << " headers";
  EXPECT_NE(log.Text().find("KOLVA3 announced " + std::to_string(kFlood) + " messages, more than a poll can hold"),
            std::string::npos);
  // The answer is 16 MB, held by the transport and the parser on one side
  // and the test server on the other; a table node per id costs hundreds of
  // MB more.
  EXPECT_LT(grown, 150 * 1024) << "kB";
  EXPECT_LT(log.Text().size(), 200'000u);

  net_->ClearFaults();
  ai_->Hold(9, kMe, {.id = 78, .from = kAI, .conversation = 2, .text = "another answer"});
  for (const size_t madeUp : {kMaxAIPollIds - 1, kMaxAIPollIds}) {
    SCOPED_TRACE(::testing::Message() << madeUp << " answers made up");
    ai_->SetMadeUp(kFlooding, madeUp);
    headers = AIPoll(kCtx, me_);
    ASSERT_TRUE(headers);
    const bool read = madeUp + 1 <= kMaxAIPollIds;
    EXPECT_EQ(headers->size(), read ? madeUp + 2 : 1u);
    EXPECT_EQ(std::count_if(headers->begin(), headers->end(), [](const auto& h) { return h.ID == 78 && h.KolvaIDX == 9; }),
              1);
  }
}

TEST_F(AICommandTest, GetReadsTheAnswerLayout) {
  struct Case {
    const char* name;
    Bytes body;
    std::string error;  // empty: success
  };
  const std::string text10 = "0123456789";
  const std::vector<Case> cases = {
      {"one byte", Bytes{1}, "KOLVA 4. Data length is too small:1"},
      {"31 bytes for length 10", GetBody(1, 500, text10), ""},
      {"text one short", GetBody(1, 500, "012345678"), "KOLVA 4. Data length is really too small:30"},
      {"text and more", GetBody(1, 500, text10 + "tail"), ""},
      {"count 2", GetBody(2, 500, text10), "KOLVA 4. Invalid returned number of messages:2"},
      {"count 0", GetBody(0, 500, text10), "KOLVA 4. Invalid returned number of messages:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes body = c.body;
    AnswerWith(COMMAND_AI_GET_MESSAGE, [body](int) { return body; });
    // The server's answer carries id 500; the header asked for 321.
    auto m = AIGet(kCtx, me_, AIMessageHeader{.ID = 321, .Length = 10, .From = kAI, .KolvaIDX = 4});
    EXPECT_EQ(LastBody(4), Cat({Be(kMe, 3), *utils::HexDecode(me_.Ans[4]), Be(321, 4)}));
    if (c.error.empty()) {
      ASSERT_TRUE(m) << m.error().Text();
      EXPECT_EQ(m->ID, 500u);
      EXPECT_EQ(std::string(m->Data.begin(), m->Data.end()), text10);
      EXPECT_EQ(m->PromptTokens, 7u);
      EXPECT_EQ(m->ConsumedTokens, 12u);
      EXPECT_EQ(AIClock::to_time_t(m->Timestamp), 1700000000);
    } else {
      ASSERT_FALSE(m);
      const auto* pe = m.error().AsProgramError();
      ASSERT_NE(pe, nullptr);
      EXPECT_EQ(pe->Code, perror::ERROR_KOLVA_QUORUM);
      EXPECT_EQ(pe->Message, c.error);
      EXPECT_FALSE(pe->Details);
    }
  }
}

TEST_F(AICommandTest, OneServerCommandsFailWhenTheirServerDoesNotPass) {
  const auto codeAndText = [](const perror::Error& e) {
    const auto* pe = e.AsProgramError();
    return pe ? std::to_string(pe->Code) + " " + pe->Message : e.Text();
  };
  // Server 8 refuses (251): the identity coin is not its own.
  Fault(8, {.status = chatnet::kFail});
  auto post = AIPost(kCtx, me_, kAI, 1, 8, Bytes{'h', 'i'});
  ASSERT_FALSE(post);
  EXPECT_EQ(codeAndText(post.error()), "4104 Failed to post message on kolva 8");
  auto get = AIGet(kCtx, me_, AIMessageHeader{.ID = 1, .Length = 1, .KolvaIDX = 8});
  ASSERT_FALSE(get);
  EXPECT_EQ(codeAndText(get.error()), "4104 Failed to get message from kolva 8");
  auto raw = AIPayRaw(kCtx, 8, me_, Bytes{1, 2, 3}, PAY_TYPE_COIN_QX);
  ASSERT_FALSE(raw);
  EXPECT_EQ(codeAndText(raw.error()), "4104 Failed to post message on kolva 8");

  // A server outside the active list is not contacted.
  ChatLists.SetActive(4, false);
  auto off = AIPost(kCtx, me_, kAI, 1, 4, Bytes{'h', 'i'});
  ASSERT_FALSE(off);
  EXPECT_EQ(codeAndText(off.error()), "4104 Failed to post message on kolva 4");
  EXPECT_EQ(net_->Requests(4), 0);
  // Nor is a server index that names no server.
  auto none = AIPost(kCtx, me_, kAI, 1, 25, Bytes{'h', 'i'});
  ASSERT_FALSE(none);
  EXPECT_EQ(codeAndText(none.error()), "4104 Failed to post message on kolva 25");
}

TEST_F(AICommandTest, PayRawWithAnEmptyPayloadEndsWithTheTypeByte) {
  AnswerWith(COMMAND_AI_PAY, [](int) { return Bytes{}; });
  ASSERT_TRUE(AIPayRaw(kCtx, 3, me_, {}, PAY_TYPE_COIN_QX2));
  EXPECT_EQ(LastBody(3), Cat({Be(kMe, 3), *utils::HexDecode(me_.Ans[3]), Bytes{PAY_TYPE_COIN_QX2}}));
  std::vector<brisel::Brisel> none;
  ASSERT_TRUE(AIPay(kCtx, 3, me_, none, PAY_TYPE_COIN_QXL));
  EXPECT_EQ(LastBody(3), Cat({Be(kMe, 3), *utils::HexDecode(me_.Ans[3]), Bytes{PAY_TYPE_COIN_QXL}}));
}

// Wallet coins paid to a chat server that checks them on the coin servers.
class AIPayTest : public AICommandTest {
 protected:
  void SetUp() override {
    AICommandTest::SetUp();
    if (HasFatalFailure()) return;
    auto coins = testnet::Network::Start();
    ASSERT_TRUE(coins) << coins.error().Text();
    coinNet_ = std::move(*coins);
    ai_ = chatnet::AiService::Install(*net_, coinNet_.get());
  }
  void TearDown() override {
    coinNet_.reset();
    AICommandTest::TearDown();
  }

  // A wallet coin of denomination code 1 that every coin server holds.
  brisel::Brisel WalletCoin(uint32_t sn) {
    brisel::Brisel c;
    c.Denomination = 1;
    c.Sn = sn;
    std::array<testnet::Number, kServers> ans{};
    for (int i = 0; i < kServers; ++i) {
      for (int k = 0; k < 16; ++k) ans[i][k] = static_cast<uint8_t>(sn + i * 3 + k);
      c.SetAn(i, ans[i]);
    }
    EXPECT_TRUE(coinNet_->Seed(1, sn, ans));
    return c;
  }

  std::unique_ptr<testnet::Network> coinNet_;
};

TEST_F(AIPayTest, ThirtyCoinsGoInOneRequestAndComeBackAuthentic) {
  std::vector<brisel::Brisel> coins;
  for (uint32_t sn = 1000; sn < 1030; ++sn) coins.push_back(WalletCoin(sn));
  ASSERT_TRUE(AIPay(kCtx, 2, me_, coins, PAY_TYPE_COIN_QXL));
  const Bytes body = LastBody(2);
  ASSERT_EQ(body.size(), 20u + 30u * 407u);
  EXPECT_EQ(body[19], PAY_TYPE_COIN_QXL);
  const Bytes first = coins[0].GetContentData();
  EXPECT_TRUE(std::equal(first.begin(), first.end(), body.begin() + 20));
  for (const auto& c : coins) {
    EXPECT_EQ(std::count(c.Statuses.begin(), c.Statuses.end(), config::KOLVA_STATUS_PASS), kServers);
    EXPECT_EQ(c.GetGradeStatus(), config::COIN_STATUS_AUTHENTIC);
  }
  EXPECT_EQ(ai_->Paid(2).size(), 30u);
  // The server took them: the wallet's numbers no longer hold.
  const auto held = coinNet_->LedgerOf(0).Get(1, 1000);
  ASSERT_TRUE(held);
  EXPECT_NE(*held, coins[0].Ans[0]);
}

TEST_F(AIPayTest, ACoinTheServersDoNotKnowRefusesThePaymentAndChangesNothing) {
  std::vector<brisel::Brisel> coins{WalletCoin(2000), WalletCoin(2001)};
  coins[1].SetAn(0, testnet::Number{9});
  for (int i = 1; i < 12; ++i) coins[1].SetAn(i, testnet::Number{9});  // 13 of 25 still hold
  auto paid = AIPay(kCtx, 5, me_, coins, PAY_TYPE_COIN_QXL);
  ASSERT_FALSE(paid);
  EXPECT_EQ(paid.error().AsProgramError()->Message, "Failed to post message on kolva 5");
  for (const auto& c : coins) {
    EXPECT_EQ(std::count(c.Statuses.begin(), c.Statuses.end(), config::KOLVA_STATUS_UNTRIED), kServers);
  }
  EXPECT_TRUE(ai_->Paid(5).empty());
  EXPECT_EQ(coinNet_->LedgerOf(3).Get(1, 2000), coins[0].Ans[3]);
}

}  // namespace
}  // namespace bd::chatkolva::testing
