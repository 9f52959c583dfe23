#include "internal/chatkolva/message_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

#include "internal/chatkolva/commands.h"
#include "internal/utils/utils.h"
#include "tests/chatkolva/chat_fixture.h"
#include "tests/support/chat_fixtures.h"
#include "tests/support/chat_message_commands.h"
#include "tests/support/chat_message_fixtures.h"
#include "tests/support/log_capture.h"
#include "tests/support/peak_memory.h"

// Poll, post and get of person-to-person messages against the local chat
// network: its mailboxes, servers that are down, a server that repeats
// itself, and answers made by hand.
namespace bd::chatkolva::testing {
namespace {

namespace fx = testnet::chat::fixtures;
using chat::chatcoin::Brisel;
using std::chrono::seconds;

constexpr uint32_t kAlice = 0x0A0B0C;

// The message of a coded error.
std::string Msg(const perror::Error& e) { return e.AsProgramError() ? e.AsProgramError()->Message : e.Text(); }

constexpr uint32_t kBob = 0x0B0C0D;

class MessageCommandsTest : public ChatNetTest {
 protected:
  void SetUp() override {
    ChatNetTest::SetUp();
    boxes_ = chatnet::RegisterMessageCommands(*net_);
    alice_ = Coin(kAlice);
    bob_ = Coin(kBob);
  }
  void TearDown() override {
    utils::SetRandomSourceForTest(nullptr);
    ChatNetTest::TearDown();
  }

  static std::vector<Bytes> Fragments(size_t len, uint8_t seed) {
    std::vector<Bytes> f(kServers);
    for (int i = 0; i < kServers; ++i) {
      for (size_t k = 0; k < len; ++k) f[i].push_back(static_cast<uint8_t>(seed + i * 11 + k));
    }
    return f;
  }

  void Down(std::initializer_list<int> servers) {
    for (int i : servers) Fault(i, chatnet::Faults{.down = true});
  }
  void DownFirst(int n) {
    for (int i = 0; i < n; ++i) Fault(i, chatnet::Faults{.down = true});
  }

  // A message for `to` filed on the given servers only, as a post would.
  void File(uint32_t to, uint32_t id, uint32_t from, const std::vector<int>& servers, size_t len = 4) {
    for (int i : servers) boxes_->Put(i, to, {id, from, 1700000000, static_cast<uint16_t>(i), Bytes(len, static_cast<uint8_t>(i))});
  }

  static std::vector<int> Range(int from, int to) {
    std::vector<int> out;
    for (int i = from; i < to; ++i) out.push_back(i);
    return out;
  }

  int Contacted() const {
    int n = 0;
    for (int i = 0; i < kServers; ++i) n += net_->Requests(i);
    return n;
  }

  std::shared_ptr<chatnet::Mailboxes> boxes_;
  Brisel alice_;
  Brisel bob_;
};

TEST_F(MessageCommandsTest, RequestsAndAnswersMatchTheByteFixtures) {
  auto coin = chat::chatcoin::NewFromData(fx::kCoinSn);
  coin.Ans.fill(fx::kCoinAn);
  ASSERT_TRUE(net_->Seed(coin.Sn, coin.Ans));
  utils::SetRandomSourceForTest([](std::span<uint8_t> out) {
    const uint8_t id[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    for (size_t k = 0; k < out.size(); ++k) out[k] = id[k % 4];
    return true;
  });
  std::vector<Bytes> fragments(kServers, Bytes{'x', 'y', 'z'});
  fragments[7] = Bytes{'h', 'i', '!'};
  const auto at = std::chrono::system_clock::time_point(seconds(fx::kPostedAt));
  ASSERT_TRUE(Post(kCtx, coin, coin.Sn, fragments, [&] { return at; }));
  EXPECT_EQ(net_->LastRequest(7), Bytes(fx::kPostToServer7.begin(), fx::kPostToServer7.end()));

  auto headers = Poll(kCtx, coin);
  ASSERT_TRUE(headers) << headers.error().Text();
  EXPECT_EQ(net_->LastRequest(7), Bytes(fx::kPollToServer7.begin(), fx::kPollToServer7.end()));
  EXPECT_EQ(net_->AnswerTo(7, net_->LastRequest(7)),
            Bytes(fx::kPollAnswerOfServer7.begin(), fx::kPollAnswerOfServer7.end()));
  ASSERT_EQ(headers->size(), 1u);
  EXPECT_EQ((*headers)[0].ID, fx::kMessageId);

  auto got = Get(kCtx, coin, *headers);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(net_->LastRequest(7), Bytes(fx::kGetToServer7.begin(), fx::kGetToServer7.end()));
  EXPECT_EQ(net_->AnswerTo(7, net_->LastRequest(7)),
            Bytes(fx::kGetAnswerOfServer7.begin(), fx::kGetAnswerOfServer7.end()));
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].Data[7], (Bytes{'h', 'i', '!'}));
  EXPECT_EQ((*got)[0].Timestamp.time_since_epoch(), seconds(fx::kPostedAt));
}

TEST_F(MessageCommandsTest, PostedMessageIsPolledAndFetchedWhole) {
  const auto fragments = Fragments(40, 3);
  const auto before = std::chrono::floor<seconds>(std::chrono::system_clock::now());
  ASSERT_TRUE(Post(kCtx, alice_, kBob, fragments));
  const auto after = std::chrono::system_clock::now();

  // One id and one time stamp on every server, each with its own fragment.
  const auto first = boxes_->For(0, kBob);
  ASSERT_EQ(first.size(), 1u);
  for (int i = 0; i < kServers; ++i) {
    const auto held = boxes_->For(i, kBob);
    ASSERT_EQ(held.size(), 1u) << i;
    EXPECT_EQ(held[0].id, first[0].id) << i;
    EXPECT_EQ(held[0].time, first[0].time) << i;
    EXPECT_EQ(held[0].from, kAlice) << i;
    EXPECT_EQ(held[0].part, i);
    EXPECT_EQ(held[0].fragment, fragments[i]) << i;
  }
  EXPECT_GE(std::chrono::sys_seconds(seconds(first[0].time)), before);
  EXPECT_LE(std::chrono::sys_seconds(seconds(first[0].time)), after);
  // The requests differ in the number for each server.
  const Bytes to0 = net_->LastRequest(0);
  const Bytes to1 = net_->LastRequest(1);
  EXPECT_NE(Bytes(to0.begin() + 41, to0.begin() + 57), Bytes(to1.begin() + 41, to1.begin() + 57));

  auto headers = Poll(kCtx, bob_);
  ASSERT_TRUE(headers) << headers.error().Text();
  ASSERT_EQ(headers->size(), 1u);
  EXPECT_EQ((*headers)[0].ID, first[0].id);
  EXPECT_EQ((*headers)[0].Length, 40u);
  EXPECT_EQ((*headers)[0].From, kAlice);
  EXPECT_EQ((*headers)[0].Count, 25);

  auto got = Get(kCtx, bob_, *headers);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 1u);
  const Message& m = (*got)[0];
  EXPECT_EQ(m.ID, first[0].id);
  EXPECT_EQ(m.Sn, kAlice);
  EXPECT_EQ(m.Count, 25);
  EXPECT_EQ(m.Timestamp.time_since_epoch(), seconds(first[0].time));
  EXPECT_EQ(m.Data, fragments);

  // Alice has nothing waiting.
  auto none = Poll(kCtx, alice_);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(MessageCommandsTest, QuorumWithServersDown) {
  struct Case {
    int down;
    bool ok;
  };
  for (const Case c : {Case{12, true}, Case{13, false}}) {
    SCOPED_TRACE(c.down);
    net_->ClearFaults();
    File(kBob, 77, kAlice, Range(0, kServers));
    DownFirst(c.down);
    const auto posted = Post(kCtx, alice_, kBob, Fragments(8, 1));
    const auto polled = Poll(kCtx, bob_);
    const auto got = Get(kCtx, bob_, std::vector<MessageHeader>{{77, 4, 0, 0}});
    EXPECT_EQ(posted.has_value(), c.ok);
    EXPECT_EQ(polled.has_value(), c.ok);
    EXPECT_EQ(got.has_value(), c.ok);
    if (!c.ok) {
      for (const perror::Error& e : {posted.error(), polled.error(), got.error()}) {
        EXPECT_EQ(e.CodeOr(-1), perror::ERROR_KOLVA_QUORUM);
        EXPECT_EQ(Msg(e), "Not enough valid responses from the KOLVA servers");
      }
      continue;
    }
    // 13 servers hold message 77, and the new one: both reach the quorum.
    EXPECT_EQ(polled->size(), 2u);
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].Count, 13);
    for (int i = 0; i < kServers; ++i) {
      EXPECT_EQ((*got)[0].Data[i].empty(), i < c.down) << i;
    }
  }
}

TEST_F(MessageCommandsTest, ACoinTheServersDoNotHoldIsRefused) {
  Brisel stranger = alice_;
  stranger.Ans[0] = std::string(32, 'f');
  for (int i = 1; i < kServers; ++i) stranger.Ans[i] = stranger.Ans[0];
  const auto polled = Poll(kCtx, stranger);
  ASSERT_FALSE(polled);
  EXPECT_EQ(polled.error().CodeOr(-1), perror::ERROR_KOLVA_QUORUM);
}

TEST_F(MessageCommandsTest, PollNeedsThirteenServersForAnId) {
  File(kBob, 12, kAlice, Range(0, 12));
  File(kBob, 13, kAlice, Range(5, 18));
  auto headers = Poll(kCtx, bob_);
  ASSERT_TRUE(headers) << headers.error().Text();
  ASSERT_EQ(headers->size(), 1u);
  EXPECT_EQ((*headers)[0].ID, 13u);
  EXPECT_EQ((*headers)[0].Count, 13);
}

TEST_F(MessageCommandsTest, AServerRepeatingAnIdGivesItOneVote) {
  // Message 5 on 12 servers, one of which names it thirteen times; message 6
  // on all 25, the repeating server with it.
  File(kBob, 5, kAlice, Range(0, 12), 4);
  File(kBob, 6, kAlice, Range(0, kServers), 6);
  boxes_->SetRepeat(3, 13);

  auto headers = Poll(kCtx, bob_);
  ASSERT_TRUE(headers) << headers.error().Text();
  ASSERT_EQ(headers->size(), 1u);
  EXPECT_EQ((*headers)[0].ID, 6u);
  EXPECT_EQ((*headers)[0].Count, 25);

  const std::vector<MessageHeader> asked{{5, 4, 0, 0}, {6, 6, 0, 0}};
  auto got = Get(kCtx, bob_, asked);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 1u);
  const Message& m = (*got)[0];
  EXPECT_EQ(m.ID, 6u);
  EXPECT_EQ(m.Count, 25);
  // The repeated records and their fragments are read past in step: the
  // repeating server's fragment of message 6 is its own.
  for (int i = 0; i < kServers; ++i) EXPECT_EQ(m.Data[i], Bytes(6, static_cast<uint8_t>(i))) << i;
}

// What the servers say about an id's sender and length is voted: the
// lowest passing server that names the id decides nothing alone.
TEST_F(MessageCommandsTest, PollVotesTheSenderAndLengthOfAnId) {
  struct Case {
    const char* what;
    uint32_t from;    // what server 1 (the lowest passing one) says
    uint16_t length;
    int others;       // servers after it that say the same
    std::optional<MessageHeader> want;
  };
  const std::vector<Case> cases{
      {"another sender and length", 0x111111, 7, 0, MessageHeader{9, 4, 23, kAlice}},
      {"a longer length alone", kAlice, 9, 0, MessageHeader{9, 4, 23, kAlice}},
      {"a sender of 0", 0, 4, 0, MessageHeader{9, 4, 23, kAlice}},
      {"a length of 0", kAlice, 0, 0, MessageHeader{9, 4, 23, kAlice}},
      {"thirteen agree on another", 0x111111, 7, 12, MessageHeader{9, 7, 13, 0x111111}},
      {"no pair has thirteen", 0x111111, 7, 11, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    net_->ClearFaults();
    File(kBob, 9, kAlice, Range(2, kServers), 4);
    boxes_->Put(1, kBob, {9, c.from, 1, 1, Bytes(c.length, 1)});
    for (int i = 2; i < 2 + c.others; ++i) boxes_->Put(i, kBob, {9, c.from, 1, 1, Bytes(c.length, 1)});
    boxes_->Put(0, kBob, {9, 0x222222, 1, 0, Bytes(9, 0)});
    Down({0});
    auto headers = Poll(kCtx, bob_);
    ASSERT_TRUE(headers) << headers.error().Text();
    if (!c.want) {
      EXPECT_TRUE(headers->empty());
      continue;
    }
    ASSERT_EQ(headers->size(), 1u);
    EXPECT_EQ((*headers)[0].ID, c.want->ID);
    EXPECT_EQ((*headers)[0].From, c.want->From);
    EXPECT_EQ((*headers)[0].Length, c.want->Length);
    EXPECT_EQ((*headers)[0].Count, c.want->Count);
  }
}

// One server that names a million messages it does not hold costs a
// bounded amount of memory and a few log lines; one that names more than
// a poll can hold counts as failed.
TEST_F(MessageCommandsTest, OneServerNamingTooManyIdsCostsLittle) {
#if defined(__SANITIZE_THREAD__)
  // The thread checker makes reading a million records slower than the
  // fan-out's wait for the next answer; the address-checked build runs it.
  GTEST_SKIP() << "too slow under the thread checker for the fan-out's waits";
#endif
  constexpr int kFlooding = 3;
  // Every server has long for its answer, and the fan-out waits as long for
  // the first and each next one, so that no answer, the long one least, is
  // given up for the others' on a busy machine.
  config::DEFAULT_TIMEOUT_MULT = 1200;
  FIRST_WAIT_MS = 120'000;
  NEXT_WAIT_MS = 120'000;
  auto withDown = [&](int down) {  // servers down from 13 on
    net_->ClearFaults();
    for (int i = 13; i < 13 + down; ++i) Fault(i, chatnet::Faults{.down = true});
  };
  testnet::LogCapture log;
  File(kBob, 9, kAlice, Range(0, kServers), 4);
  withDown(0);
  boxes_->SetMadeUp(kFlooding, 1'000'000);
  testnet::ResetPeak();
  const long before = testnet::PeakKb();
  const size_t logged = log.Text().size();
  auto headers = Poll(kCtx, bob_);
  const long grown = testnet::PeakKb() - before;
  ASSERT_TRUE(headers) << headers.error().Text();
  ASSERT_EQ(headers->size(), 1u);
  EXPECT_EQ((*headers)[0].ID, 9u);
  EXPECT_EQ((*headers)[0].Count, 25);
  // The answer is 9 MB; a table node and a log line per id cost over 300.
  // The address checker's allocator keeps some of what was freed resident
  // (about 120 MB here).
  EXPECT_LT(grown, 150 * 1024) << "kB";
  EXPECT_LT(log.Text().size() - logged, 200'000u);

  struct Case {
    size_t announced;  // the real message and the made-up ones
    int down;  // servers down from 13 on
    std::optional<int> count;  // the real message's votes; none: 4104
  };
  for (const Case& c : {Case{kMaxPollIds, 12, 13}, Case{kMaxPollIds + 1, 12, {}}}) {
    SCOPED_TRACE(::testing::Message() << c.announced << " ids, " << c.down << " down");
    withDown(c.down);
    boxes_->SetMadeUp(kFlooding, c.announced - 1);
    const size_t at = log.Text().size();
    headers = Poll(kCtx, bob_);
    const bool refused = log.Text().find("KOLVA3 announced " + std::to_string(c.announced) +
                                         " messages, more than a poll can hold", at) != std::string::npos;
    EXPECT_EQ(refused, c.announced > kMaxPollIds);
    if (!c.count) {
      ASSERT_FALSE(headers);
      EXPECT_EQ(headers.error().CodeOr(-1), perror::ERROR_KOLVA_QUORUM);
      continue;
    }
    ASSERT_TRUE(headers) << headers.error().Text();
    ASSERT_EQ(headers->size(), 1u);
    EXPECT_EQ((*headers)[0].Count, *c.count);
  }
}

// Servers that name another sender for a message than the others do: the
// sender is voted as the id is, and only the agreeing servers' fragments
// make the message.
TEST_F(MessageCommandsTest, TheSenderOfAFetchedMessageIsVoted) {
  constexpr uint32_t kMallory = 0x111111;
  constexpr uint32_t kTrent = 0x222222;
  struct Case {
    const char* what;
    std::vector<int> mallory;  // the servers that name mallory; trent's and alice's follow
    std::vector<int> trent;
    std::optional<uint32_t> sender;  // the agreed sender, none when the message is dropped
    int count;
  };
  const std::vector<Case> cases{
      {"the lowest twelve lie", Range(0, 12), {}, kAlice, 13},
      {"one server lies", {0}, {}, kAlice, 24},
      {"two liars apart", {0}, {24}, kAlice, 23},
      {"a majority lies", Range(0, 13), {}, kMallory, 13},
      {"no sender has thirteen", Range(0, 12), {12}, std::nullopt, 0},
  };
  uint32_t id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++id;
    File(kBob, id, kAlice, Range(0, kServers), 4);
    for (int i : c.mallory) boxes_->Put(i, kBob, {id, kMallory, 1700000000, static_cast<uint16_t>(i), Bytes(4, 0xEE)});
    for (int i : c.trent) boxes_->Put(i, kBob, {id, kTrent, 1700000000, static_cast<uint16_t>(i), Bytes(4, 0xDD)});
    auto got = Get(kCtx, bob_, std::vector<MessageHeader>{{id, 4, 0, 0}});
    ASSERT_TRUE(got) << got.error().Text();
    if (!c.sender) {
      EXPECT_TRUE(got->empty());
      continue;
    }
    ASSERT_EQ(got->size(), 1u);
    const Message& m = (*got)[0];
    EXPECT_EQ(m.Sn, *c.sender);
    EXPECT_EQ(m.Count, c.count);
    for (int i = 0; i < kServers; ++i) {
      const bool saysMallory = std::find(c.mallory.begin(), c.mallory.end(), i) != c.mallory.end();
      const bool saysTrent = std::find(c.trent.begin(), c.trent.end(), i) != c.trent.end();
      const bool agrees = *c.sender == kMallory ? saysMallory : !saysMallory && !saysTrent;
      const Bytes own = saysMallory ? Bytes(4, 0xEE) : Bytes(4, static_cast<uint8_t>(i));
      EXPECT_EQ(m.Data[i], agrees ? own : Bytes()) << i;
    }
  }
}

// The time stamp of a message is the middle one of its agreeing servers':
// no single server sets it.
TEST_F(MessageCommandsTest, NoSingleServerSetsTheTimeStamp) {
  File(kBob, 8, kAlice, Range(0, kServers), 4);
  boxes_->Put(0, kBob, {8, kAlice, 1, 0, Bytes(4, 0)});
  boxes_->Put(1, kBob, {8, kAlice, 4000000000u, 1, Bytes(4, 1)});
  auto got = Get(kCtx, bob_, std::vector<MessageHeader>{{8, 4, 0, 0}});
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].Timestamp.time_since_epoch(), seconds(1700000000));
  EXPECT_EQ((*got)[0].Count, 25);
}

// Answers made by hand: servers 0 to 11 answer `good`, server 12 `odd`, the
// rest are down, so that what server 12 gives decides every quorum.
class HandMadeAnswersTest : public MessageCommandsTest {
 protected:
  static constexpr int kOdd = 12;

  void Answer(uint16_t code, Bytes good, Bytes odd) {
    net_->Register(code, [good, odd](chatnet::ServerView s, const chatnet::Request&) {
      return chatnet::Answer{chatnet::kSuccess, s.index == kOdd ? odd : good};
    });
    for (int i = kOdd + 1; i < kServers; ++i) Fault(i, chatnet::Faults{.down = true});
  }

  // A get answer: the count, the records (sender 1, time 0, fragment
  // number 0) and then `tail`.
  static Bytes GetAnswer(uint16_t count, std::vector<uint32_t> ids, Bytes tail) {
    Bytes b;
    AppendUint16(b, count);
    for (uint32_t id : ids) {
      AppendSn(b, 1);
      AppendUint32(b, id);
      AppendUint32(b, 0);
      AppendUint16(b, 0);
    }
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  }
};

TEST_F(HandMadeAnswersTest, PollAnswerOfABadSizeCountsAsAPassWithoutVotes) {
  // Twelve empty answers and one of 10 bytes: 13 passes, no header.
  Answer(COMMAND_POLL_MESSAGES, {}, Bytes(10, 0x42));
  auto headers = Poll(kCtx, bob_);
  ASSERT_TRUE(headers) << headers.error().Text();
  EXPECT_TRUE(headers->empty());

  // Twelve servers name message 44; the thirteenth vote comes only from a
  // record of the right size.
  Bytes rec;
  AppendUint32(rec, 44);
  AppendSn(rec, kAlice);
  AppendUint16(rec, 4);
  Bytes tooLong = rec;
  tooLong.push_back(0);
  for (const auto& [odd, votes] : {std::pair{rec, 13}, std::pair{tooLong, 0}}) {
    Answer(COMMAND_POLL_MESSAGES, rec, odd);
    headers = Poll(kCtx, bob_);
    ASSERT_TRUE(headers) << headers.error().Text();
    if (votes == 0) {
      EXPECT_TRUE(headers->empty());
      continue;
    }
    ASSERT_EQ(headers->size(), 1u);
    EXPECT_EQ((*headers)[0].Count, votes);
  }
}

TEST_F(HandMadeAnswersTest, GetAnswersOfTheDecidingServer) {
  const Bytes frag{1, 2, 3, 4};
  const Bytes good = GetAnswer(1, {50}, frag);
  Bytes cutShort = GetAnswer(2, {50, 50}, {});
  cutShort.pop_back();
  struct Case {
    const char* what;
    Bytes odd;
    // What the odd server adds to message 50: nothing (too few votes, the
    // message is dropped) or its vote and this fragment.
    std::optional<Bytes> fragment;
  };
  const std::vector<Case> cases{
      {"shorter than its count", Bytes{0x00}, std::nullopt},
      {"no records", GetAnswer(0, {}, {}), std::nullopt},
      {"records cut short", cutShort, std::nullopt},
      {"an id not asked for first", GetAnswer(2, {51, 50}, Bytes{9, 9, 9, 9, 8, 8, 8, 8}), std::nullopt},
      {"an id not asked for second", GetAnswer(2, {50, 51}, Bytes{9, 9, 9, 9, 8, 8, 8, 8}), Bytes{}},
      {"its fragment", GetAnswer(1, {50}, Bytes{7, 7, 7, 7}), Bytes{7, 7, 7, 7}},
      {"its fragment ends past the answer", GetAnswer(1, {50}, Bytes{7, 7, 7}), Bytes{}},
      {"after an empty fragment of another message", GetAnswer(2, {60, 50}, Bytes{5, 5, 5, 5}), Bytes{5, 5, 5, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer(COMMAND_GET_MESSAGES, good, c.odd);
    auto got = Get(kCtx, bob_, std::vector<MessageHeader>{{50, 4, 0, 0}, {60, 0, 0, 0}});
    ASSERT_TRUE(got) << got.error().Text();
    if (!c.fragment) {
      EXPECT_TRUE(got->empty());
      continue;
    }
    ASSERT_EQ(got->size(), 1u);
    const Message& m = (*got)[0];
    EXPECT_EQ(m.ID, 50u);
    EXPECT_EQ(m.Count, 13);
    EXPECT_EQ(m.Data[0], frag);
    EXPECT_EQ(m.Data[kOdd], *c.fragment);
    EXPECT_TRUE(m.Data[kOdd + 1].empty());
  }
}

TEST_F(MessageCommandsTest, EmptyFragmentsComeBackAsEmptyEntries) {
  ASSERT_TRUE(Post(kCtx, alice_, kBob, std::vector<Bytes>(kServers)));
  auto headers = Poll(kCtx, bob_);
  ASSERT_TRUE(headers);
  ASSERT_EQ(headers->size(), 1u);
  EXPECT_EQ((*headers)[0].Length, 0u);
  auto got = Get(kCtx, bob_, *headers);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].Count, 25);
  EXPECT_EQ((*got)[0].Data, std::vector<Bytes>(kServers));
}

TEST_F(MessageCommandsTest, TheLongestFragmentThatFitsIsSent) {
  auto fragments = Fragments(4, 0);
  fragments[9] = Bytes(kMaxFragmentSize, 0x5A);
  ASSERT_TRUE(Post(kCtx, alice_, kBob, fragments));
  EXPECT_EQ(net_->LastRequest(9).size(), kMaxRequestSize);
  const auto held = boxes_->For(9, kBob);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].fragment, fragments[9]);
}

TEST_F(MessageCommandsTest, RefusedBeforeAnythingIsSent) {
  struct Case {
    const char* what;
    std::function<perror::Error()> run;
    int64_t code;
    std::string text;
  };
  auto postErr = [this](uint32_t to, std::vector<Bytes> f) {
    return [this, to, f] { return Post(kCtx, alice_, to, f).error(); };
  };
  auto tooLong = Fragments(4, 0);
  tooLong[24] = Bytes(kMaxFragmentSize + 1, 1);
  auto tooFew = Fragments(4, 0);
  tooFew.pop_back();
  const std::vector<Case> cases{
      {"24 fragments", postErr(kBob, tooFew), perror::ERROR_INVALID_OPERATION,
       "A message must be sent as 25 parts, not 24"},
      {"a fragment too long for a request", postErr(kBob, tooLong), perror::ERROR_INVALID_OPERATION,
       "The message is too long: each of its 25 parts may have at most 65485 bytes, one has 65486"},
      {"a recipient above 24 bits", postErr(0x1000000, Fragments(4, 0)), perror::ERROR_INVALID_SERIAL_NUMBER,
       "Invalid serial number of the recipient"},
      {"no ids", [this] { return Get(kCtx, bob_, {}).error(); }, perror::ERROR_INVALID_OPERATION,
       "ID list is empty"},
      {"more ids than a request carries",
       [this] { return Get(kCtx, bob_, std::vector<MessageHeader>(kMaxGetIds + 1)).error(); },
       perror::ERROR_INVALID_OPERATION, "Too many messages to get at once: 16375, at most 16374"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const perror::Error e = c.run();
    EXPECT_EQ(e.CodeOr(-1), c.code);
    EXPECT_EQ(Msg(e), c.text);
    EXPECT_EQ(Contacted(), 0);
  }
  // The most ids that fit do go out.
  auto many = Get(kCtx, bob_, std::vector<MessageHeader>(kMaxGetIds));
  ASSERT_TRUE(many) << many.error().Text();
  EXPECT_LE(net_->LastRequest(0).size(), kMaxRequestSize);
  EXPECT_GT(net_->LastRequest(0).size() + 4, kMaxRequestSize);
}

TEST_F(MessageCommandsTest, NoIdFromTheRandomSourceSendsNothing) {
  utils::SetRandomSourceForTest([](std::span<uint8_t>) { return false; });
  const auto posted = Post(kCtx, alice_, kBob, Fragments(4, 0));
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.error().CodeOr(-1), perror::ERROR_GENERATE_RANDOM);
  EXPECT_EQ(Contacted(), 0);
}

}  // namespace
}  // namespace bd::chatkolva::testing
