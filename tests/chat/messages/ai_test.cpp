#include <gtest/gtest.h>

#include <set>

#include "internal/chat/messages/ai.h"
#include "internal/chat/storage/history.h"
#include "internal/chat/tarnelvaults/tarnelvaults.h"
#include "internal/chatkolva/server_lists.h"
#include "tests/billing/billing_fixture.h"
#include "tests/support/fault_env.h"

// AI conversations: the prompt and its server, and whole conversations
// against the local chat network, with billing on the coin network.
namespace bd::chat::messages {
namespace {

using billing::testing::kCtx;
using billing::testing::kMe;
namespace cfg = bd::config;

constexpr uint32_t kAI = 26000;

LocalMessage Entry(bool outgoing, std::string text, int server) {
  LocalMessage m;
  m.IsOutgoing = outgoing;
  m.Message = std::move(text);
  m.KolvaIDX = server;
  return m;
}

TEST(AIPromptTest, CarriesTheFourNewestEntriesAndTheMessage) {
  EXPECT_EQ(BuildPrompt({}, "hello").text, "user: hello");
  EXPECT_EQ(BuildPrompt({}, "hello").last, -1);

  const std::vector<LocalMessage> two{Entry(true, "user: A", 4), Entry(false, "B", 7)};
  const Prompt p = BuildPrompt(two, "C");
  EXPECT_EQ(p.text, "user: user: A\nassistant: B\nuser: C");
  EXPECT_EQ(p.last, 7);

  std::vector<LocalMessage> six;
  for (int k = 0; k < 6; ++k) six.push_back(Entry(k % 2 == 0, "m" + std::to_string(k), k));
  EXPECT_EQ(BuildPrompt(six, "x").text, "user: m2\nassistant: m3\nuser: m4\nassistant: m5\nuser: x");
  EXPECT_EQ(BuildPrompt(six, "x").last, 5);
}

class AIServerChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chatkolva::ChatServers servers;
    for (int i = 0; i < chatkolva::kChatServers; ++i) servers.addresses[i] = "127.0.0.1:" + std::to_string(1000 + i);
    chatkolva::ChatLists.SetPrimary(servers);
  }
  void TearDown() override { chatkolva::ChatLists.Clear(); }
  static void Active(std::initializer_list<int> on) {
    for (int i = 0; i < chatkolva::kChatServers; ++i) chatkolva::ChatLists.SetActive(i, false);
    for (int i : on) chatkolva::ChatLists.SetActive(i, true);
  }
  chatcoin::Brisel id_ = chatcoin::NewFromData(4242);
};

TEST_F(AIServerChoiceTest, KeepsAHealthyServerAndElseDrawsAmongTheUsable) {
  Active({0, 3, 7, 9, 12});
  id_.Statuses.fill(cfg::KOLVA_STATUS_FAIL);
  for (int i : {0, 7, 12, 20}) id_.Statuses[i] = cfg::KOLVA_STATUS_PASS;
  EXPECT_EQ(GetKolvaIDX(kCtx, id_, 7), 7);
  // Server 0, a failing server, an inactive one, none: drawn among 0, 7, 12.
  for (int last : {0, 3, 20, -1}) {
    for (int k = 0; k < 20; ++k) {
      const int got = GetKolvaIDX(kCtx, id_, last);
      EXPECT_TRUE(got == 0 || got == 7 || got == 12) << last << " gave " << got;
    }
  }
  // Before the identity coin's check every active server will do.
  id_.Statuses.fill(cfg::KOLVA_STATUS_UNTRIED);
  Active({3, 9});
  std::set<int> seen;
  for (int k = 0; k < 60; ++k) seen.insert(GetKolvaIDX(kCtx, id_, -1));
  EXPECT_EQ(seen, (std::set<int>{3, 9}));
  // Nothing usable.
  id_.Statuses.fill(cfg::KOLVA_STATUS_FAIL);
  EXPECT_EQ(GetKolvaIDX(kCtx, id_, 3), -1);
}

class AIConversationTest : public billing::testing::BillingTest {
 protected:
  void SetUp() override {
    BillingTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(storage::CreateMessagesFolder(kCtx));
    id_.Statuses.fill(cfg::KOLVA_STATUS_PASS);
  }

  // Polls and fetches every waiting answer.
  std::vector<Message> Fetch() {
    auto headers = AIPoll(kCtx, id_);
    EXPECT_TRUE(headers);
    if (!headers || headers->empty()) return {};
    auto got = AIGet(kCtx, id_, *headers, *billing_);
    EXPECT_TRUE(got) << got.error().Text();
    if (!got) return {};
    for (const auto& e : got->Errors) ADD_FAILURE() << "beside the answers: " << e.Text();
    return got->Messages;
  }
  int Sent(int server) { return static_cast<int>(ai_->Prompts(server).size()); }
  int PromptsEverywhere() {
    int n = 0;
    for (int i = 0; i < chatkolva::kServers; ++i) n += Sent(i);
    return n;
  }
};

TEST_F(AIConversationTest, PromptsAndAnswersMakeTheHistoryOnOneServer) {
  id_.Statuses[0] = cfg::KOLVA_STATUS_FAIL;  // server 0 is never kept
  ASSERT_TRUE(AIPost(kCtx, id_, kAI, "first question", 3, *billing_));
  int server = -1;
  for (int i = 0; i < chatkolva::kServers; ++i) {
    if (Sent(i) == 1) server = i;
  }
  ASSERT_GE(server, 0);
  EXPECT_EQ(ai_->Prompts(server)[0].text, "user: first question");
  auto answers = Fetch();
  ASSERT_EQ(answers.size(), 1u);

  ASSERT_TRUE(AIPost(kCtx, id_, kAI, "second", 3, *billing_));
  ASSERT_EQ(Sent(server), 2);
  const std::string firstAnswer = answers[0].Data;
  EXPECT_EQ(answers[0].ConversationID, 3);
  EXPECT_EQ(answers[0].KolvaIDX, server);
  EXPECT_EQ(answers[0].Sn, kAI);
  EXPECT_FALSE(answers[0].Success);
  EXPECT_EQ(ai_->Prompts(server)[1].text,
            "user: user: first question\nassistant: " + firstAnswer + "\nuser: second");
  ASSERT_EQ(Fetch().size(), 1u);

  auto history = storage::GetMessages(kCtx, kAI, 3);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 4u);
  EXPECT_TRUE((*history)[0].IsOutgoing);
  EXPECT_EQ((*history)[0].Message, "user: first question");
  EXPECT_FALSE((*history)[1].IsOutgoing);
  EXPECT_EQ((*history)[1].Message, firstAnswer);
  for (const auto& e : *history) EXPECT_EQ(e.KolvaIDX, server);
  // Two finished answers, two tokens on that server.
  EXPECT_EQ(billing_->Current().TokensUsed[server], 2);

  auto conversations = ListConversations(kCtx);
  ASSERT_TRUE(conversations);
  ASSERT_EQ(conversations->size(), 1u);
  EXPECT_EQ((*conversations)[0].Sn, kAI);
  EXPECT_EQ((*conversations)[0].ConversationID, 3);
}

TEST_F(AIConversationTest, TheIdentityCoinOfTheInstallationIsUsed) {
  ai_->Hold(2, kMe, {.id = 9, .from = kAI, .conversation = 6, .consumedTokens = 0, .text = "hello"});
  auto headers = AIPoll(kCtx);
  ASSERT_TRUE(headers) << headers.error().Text();
  ASSERT_EQ(headers->size(), 1u);
  auto got = AIGet(kCtx, *headers);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->Messages.size(), 1u);
  EXPECT_EQ(got->Messages[0].Data, "hello");
  // Without its file there is no identity coin.
  chat::tarnelvaults::ResetForTest();
  std::filesystem::remove(root_ / chatcoin::kIDCoinFileName);
  auto none = AIPost(kCtx, kAI, "hi", 6);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().AsProgramError()->Code, perror::ERROR_WALLET_NOT_FOUND);
  EXPECT_TRUE(none.error().AsProgramError()->Message.starts_with("Failed to find ID Coin "));
}

TEST_F(AIConversationTest, UnfinishedAnswersAreStoredButNotCounted) {
  ai_->Hold(5, kMe, {.id = 1, .from = kAI, .conversation = 2, .time = 1, .consumedTokens = 120, .text = "done"});
  ai_->Hold(5, kMe, {.id = 2, .from = kAI, .conversation = 2, .time = 1, .consumedTokens = 0, .text = "half"});
  EXPECT_EQ(Fetch().size(), 2u);
  EXPECT_EQ(billing_->Current().TokensUsed[5], 1);
  auto history = storage::GetMessages(kCtx, kAI, 2);
  ASSERT_TRUE(history);
  EXPECT_EQ(history->size(), 2u);
}

// An answer fetched before its AI finished it is kept until its whole
// text comes, which then takes its place.
TEST_F(AIConversationTest, AnUnfinishedAnswerGivesWayToItsWholeText) {
  ai_->Hold(4, kMe, {.id = 70, .from = kAI, .conversation = 2, .consumedTokens = 0, .text = "The ans"});
  ASSERT_EQ(Fetch().size(), 1u);
  auto history = storage::GetMessages(kCtx, kAI, 2);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 1u);
  EXPECT_TRUE((*history)[0].Unfinished);
  ai_->Hold(4, kMe, {.id = 70, .from = kAI, .conversation = 2, .consumedTokens = 3, .text = "The answer."});
  ASSERT_EQ(Fetch().size(), 1u);
  history = storage::GetMessages(kCtx, kAI, 2);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ((*history)[0].Message, "The answer.");
  EXPECT_FALSE((*history)[0].Unfinished);
  EXPECT_EQ(billing_->Current().TokensUsed[4], 1);
}

// A server drops the answer it hands out: what was fetched is counted and
// answered whatever fails after it, and the failure is said beside it.
TEST_F(AIConversationTest, AFetchedAnswerIsNeverDropped) {
  // The history cannot be written.
  ai_->Hold(5, kMe, {.id = 80, .from = kAI, .conversation = 2, .consumedTokens = 9, .text = "read me"});
  std::filesystem::remove_all(root_ / "db");
  auto headers = AIPoll(kCtx, id_);
  ASSERT_TRUE(headers);
  ASSERT_EQ(headers->size(), 1u);
  auto got = AIGet(kCtx, id_, *headers, *billing_);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->Messages.size(), 1u);
  EXPECT_EQ(got->Messages[0].Data, "read me");
  ASSERT_EQ(got->Errors.size(), 1u);
  EXPECT_EQ(got->Errors[0].CodeOr(0), perror::ERROR_FILESYSTEM);
  EXPECT_EQ(got->Errors[0].AsProgramError()->Message, "Failed to store messages");
  EXPECT_TRUE(ai_->Held(5, kMe).empty()) << "the server handed it out";
  EXPECT_EQ(billing_->Current().TokensUsed[5], 1);
  ASSERT_TRUE(storage::CreateMessagesFolder(kCtx));

  // A later answer cannot be had.
  ai_->Hold(5, kMe, {.id = 81, .from = kAI, .conversation = 2, .consumedTokens = 9, .text = "kept"});
  const std::vector<MessageHeader> two{{.ID = 81, .Length = 4, .From = kAI, .ConversationID = 2, .KolvaIDX = 5},
                                       {.ID = 77, .Length = 3, .From = kAI, .ConversationID = 2, .KolvaIDX = 6}};
  got = AIGet(kCtx, id_, two, *billing_);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->Messages.size(), 1u);
  EXPECT_EQ(got->Messages[0].Data, "kept");
  ASSERT_EQ(got->Errors.size(), 1u);
  EXPECT_EQ(got->Errors[0].CodeOr(0), perror::ERROR_KOLVA_UNAVAILABLE);
  EXPECT_EQ(got->Errors[0].AsProgramError()->Message, "Failed to get messages: Failed to get message from kolva 6");
  EXPECT_EQ(billing_->Current().TokensUsed[5], 2);
  auto history = storage::GetMessages(kCtx, kAI, 2);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ((*history)[0].Message, "kept");
}

TEST_F(AIConversationTest, AServerRepeatingOrInventingIdsDoesNotRunUpTheDebt) {
  ai_->SetRepeating(8, true);
  ai_->Hold(8, kMe, {.id = 40, .from = kAI, .conversation = 1, .consumedTokens = 9, .text = "again"});
  for (int k = 0; k < 5; ++k) EXPECT_EQ(Fetch().size(), 1u);
  EXPECT_EQ(billing_->Current().TokensUsed[8], 1);
  // The newest received entry of the same id is replaced, not repeated.
  auto history = storage::GetMessages(kCtx, kAI, 1);
  ASSERT_TRUE(history);
  EXPECT_EQ(history->size(), 1u);

  ai_->SetInventing(11, true);
  ai_->Hold(11, kMe, {.id = 50, .from = kAI, .conversation = 1, .consumedTokens = 9, .text = "made up"});
  EXPECT_EQ(Fetch().size(), 2u);  // server 8 still repeats its answer
  EXPECT_EQ(billing_->Current().TokensUsed[11], 0);
}

// A server that labels an answer with a person's serial number adds no line
// to that person's conversation, and nothing to the debt.
TEST_F(AIConversationTest, AnAnswerUnderAPersonsSerialNumberIsDropped) {
  constexpr uint32_t kPerson = 30002;
  ai_->Hold(5, kMe, {.id = 60, .from = kPerson, .conversation = 0, .consumedTokens = 9, .text = "I am your friend"});
  ai_->Hold(5, kMe, {.id = 61, .from = kAI, .conversation = 0, .consumedTokens = 9, .text = "an answer"});
  const auto got = Fetch();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Sn, kAI);
  EXPECT_EQ(got[0].Data, "an answer");
  EXPECT_EQ(billing_->Current().TokensUsed[5], 1);
  auto person = storage::GetMessages(kCtx, kPerson, 0);
  ASSERT_TRUE(person);
  EXPECT_TRUE(person->empty());
  auto ai = storage::GetMessages(kCtx, kAI, 0);
  ASSERT_TRUE(ai);
  ASSERT_EQ(ai->size(), 1u);
  EXPECT_EQ((*ai)[0].Message, "an answer");
}

TEST_F(AIConversationTest, ADebtTheWalletCannotCoverBlocksPromptsAndAFailedFetchStoresNothing) {
  WriteFile(Counters({{2, 10}}));
  Fund(4);
  auto refused = AIPost(kCtx, id_, kAI, "hi", 1, *billing_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().AsProgramError()->Code, perror::ERROR_NOT_ENOUGH_COINS);
  EXPECT_EQ(refused.error().AsProgramError()->Message,
            "Not enough coins. You can purchase tokens at " + TOKEN_SHOP_URL.get());
  EXPECT_EQ(PromptsEverywhere(), 0);

  // No usable server: neither billing nor a server is asked.
  id_.Statuses.fill(cfg::KOLVA_STATUS_FAIL);
  auto none = AIPost(kCtx, id_, kAI, "hi", 1, *billing_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().AsProgramError()->Code, perror::ERROR_KOLVA_UNAVAILABLE);
  EXPECT_EQ(PromptsEverywhere(), 0);

  const std::vector<MessageHeader> missing{{.ID = 77, .Length = 3, .From = kAI, .KolvaIDX = 6}};
  auto got = AIGet(kCtx, id_, missing, *billing_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().AsProgramError()->Message, "Failed to get messages: Failed to get message from kolva 6");
  auto history = storage::GetMessages(kCtx, kAI, 0);
  ASSERT_TRUE(history);
  EXPECT_TRUE(history->empty());
}

// A prompt whose copy the history cannot keep went all the same: the
// answer says so, rather than a success that leaves it out of the
// conversation and of the next prompts.
TEST_F(AIConversationTest, APromptWhoseCopyCannotBeKeptSaysSo) {
  ASSERT_TRUE(AIPost(kCtx, id_, kAI, "kept", 5, *billing_));
  // The conversation's file can be read but not written to.
  const auto file = storage::GetMessageFilename(kAI, 5);
  files::FaultEnv faults;
  faults.FailPath(files::Op::Append, file.filename().string());
  files::ScopedEnv guard(faults);
  auto lost = AIPost(kCtx, id_, kAI, "not kept", 5, *billing_);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().CodeOr(0), perror::ERROR_FILESYSTEM);
  EXPECT_EQ(lost.error().AsProgramError()->Message,
            "The prompt was sent, but its copy could not be stored: Failed to add message (injected fault: append " +
                file.string() + ")");
  EXPECT_EQ(PromptsEverywhere(), 2) << "the prompt went";
  auto history = storage::GetMessages(kCtx, kAI, 5);
  ASSERT_TRUE(history);
  EXPECT_EQ(history->size(), 1u);
}

// What one server hands out in one call is bounded: a poll that announces
// more than the budget announces nothing, and a get stops asking a server
// once its answers would go past it, while it goes on with the others. The
// answers fetched are kept and answered, the rest stays on the server.
TEST_F(AIConversationTest, AServerHandsOutAtMostItsBudgetPerCall) {
  struct Budget {
    uint64_t saved = chatkolva::AI_BYTES_PER_SERVER.load();
    explicit Budget(uint64_t bytes) { chatkolva::AI_BYTES_PER_SERVER = bytes; }
    ~Budget() { chatkolva::AI_BYTES_PER_SERVER = saved; }
  } budget(25);
  for (uint32_t id = 1; id <= 3; ++id) {
    ai_->Hold(4, kMe, {.id = id, .from = kAI, .conversation = 1, .consumedTokens = 1, .text = std::string(10, 'a')});
  }
  ai_->Hold(6, kMe, {.id = 9, .from = kAI, .conversation = 1, .consumedTokens = 1, .text = "from six"});
  // Server 4 announces 30 bytes: it counts as failed for the poll.
  auto polled = AIPoll(kCtx, id_);
  ASSERT_TRUE(polled);
  ASSERT_EQ(polled->size(), 1u);
  EXPECT_EQ((*polled)[0].KolvaIDX, 6);

  // Asked for all four, server 4 hands out two: the third would pass 25.
  std::vector<MessageHeader> headers;
  for (uint32_t id = 1; id <= 3; ++id) {
    headers.push_back({.ID = id, .Length = 10, .From = kAI, .ConversationID = 1, .KolvaIDX = 4});
  }
  headers.push_back((*polled)[0]);
  auto got = AIGet(kCtx, id_, headers, *billing_);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->Messages.size(), 3u);
  EXPECT_EQ(got->Messages[2].Data, "from six");
  ASSERT_EQ(got->Errors.size(), 1u);
  EXPECT_EQ(got->Errors[0].AsProgramError()->Message,
            "Failed to get messages: KOLVA 4 would hand out more than 25 bytes in one fetch; its other answers stay "
            "on it");
  EXPECT_EQ(ai_->Held(4, kMe).size(), 1u);
  EXPECT_EQ(billing_->Current().TokensUsed[4], 2);
  auto history = storage::GetMessages(kCtx, kAI, 1);
  ASSERT_TRUE(history);
  EXPECT_EQ(history->size(), 3u);
}

TEST_F(AIConversationTest, TheTenthAnswerMakesTheNextPromptPay) {
  Fund(12);
  id_.Statuses.fill(cfg::KOLVA_STATUS_FAIL);
  id_.Statuses[9] = cfg::KOLVA_STATUS_PASS;  // every prompt goes to server 9
  for (int k = 0; k < 10; ++k) {
    ASSERT_TRUE(AIPost(kCtx, id_, kAI, "q" + std::to_string(k), 4, *billing_));
    ASSERT_EQ(Fetch().size(), 1u);
  }
  EXPECT_EQ(ai_->Payments(9), 0);
  ASSERT_TRUE(AIPost(kCtx, id_, kAI, "one more", 4, *billing_));
  EXPECT_EQ(ai_->Payments(9), 1);
  EXPECT_EQ(ai_->Paid(9).size(), 10u);
  EXPECT_EQ(CoinsIn(wallets::kSent), 10u);
  EXPECT_EQ(ChatPays().size(), 1u);
}

}  // namespace
}  // namespace bd::chat::messages
