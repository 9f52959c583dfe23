/*
 * Checks how the commands turn 25 separate answers into one result. Most tests replace a handler
 * or set faults so that a chosen number of servers accept, reject or stay silent, usually one case
 * at a threshold and one just below it. They then check the returned value or error message, and
 * also the caller's coins, because a command may fail and still have changed statuses and numbers.
 * Two limits recur: 13 valid answers for a call to count, and 14 passes for a coin to be good.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "internal/kolva/change_break.h"
#include "internal/kolva/change_join.h"
#include "internal/kolva/detect_sum.h"
#include "internal/kolva/find.h"
#include "internal/kolva/fix.h"
#include "internal/kolva/get_key.h"
#include "internal/kolva/get_ticket.h"
#include "internal/kolva/locker_peek.h"
#include "internal/kolva/locker_remove.h"
#include "internal/kolva/post_key.h"
#include "internal/kolva/show_change.h"
#include "internal/kolva/store_sum.h"
#include "internal/utils/utils.h"
#include "tests/kolva/commands/command_net.h"
#include "tests/support/verdicts.h"

// How the commands count the servers' answers: the health check, the
// quorum of 13 valid answers, the 14 passes a coin needs, the votes, and
// what a failed call leaves in the caller's records.
namespace bd::kolva::testing {
namespace {

using testnet::Bytes;

// Status bytes that the replaced handlers answer with. The tests of Break use both kAllPass and
// kSuccess as acceptance, while ShowChange does not count kAllPass as a valid answer.
constexpr uint8_t kAllPass = 241;
constexpr uint8_t kAllFail = 242;
constexpr uint8_t kSuccess = 250;
constexpr uint8_t kFail = 251;

class Quorum : public CommandNet {
 protected:
  // Fills the key of server i with the byte 0x40 + i, so server 0 gets 0x40 and server 24 gets
  // 0x58, and no two servers share a key.
  static LockerKeys Keys() {
    LockerKeys keys{};
    for (int i = 0; i < kServers; ++i) keys[i].fill(static_cast<uint8_t>(0x40 + i));
    return keys;
  }
  // The outcome of a call without its value.
  template <class T>
  static perror::Result<> Drop(const perror::Result<T>& r) {
    // Dropping the value gives commands with different result types one common type, so they fit
    // in the same table or loop.
    if (!r) return std::unexpected(r.error());
    return {};
  }
  static int64_t ErrorCode(const perror::Error& e) { return e.CodeOr(0); }
  static std::string Message(const perror::Error& e) {
    // The plain message is preferred, so the tests can compare exact wording. Text() is the
    // fallback for an error that is not a program error.
    const auto* p = e.AsProgramError();
    return p ? p->Message : e.Text();
  }
  static int Passes(const brisel::Brisel& c) {
    return static_cast<int>(std::count(c.Statuses.begin(), c.Statuses.end(), config::KOLVA_STATUS_PASS));
  }
  // One coin as a locker list holds it: the denomination byte and the serial number in four bytes,
  // high byte first. Entry(0, 1) is 00 00 00 00 01.
  static Bytes Entry(uint8_t den, uint32_t sn) {
    Bytes b{den};
    testnet::service::AppendBe32(b, sn);
    return b;
  }
};

// --- the health check -------------------------------------------------------

TEST_F(Quorum, NoCommandSendsAnythingWhenTwelveServersOrFewerAreActive) {
  // Switching off servers 12 to 24 leaves 12 active, one below the quorum.
  for (int i = 12; i < kServers; ++i) KolvaList.SetActive(i, false);
  auto coins = Coins(1, 100, 10);
  brisel::Brisel one = Coin(2, 100);
  std::vector<brisel::Brisel*> refs{&coins[0]};
  // The tickets, key parts and empty session IDs are just placeholders. The check of active
  // servers has to stop each command before they matter.
  TicketList tickets;
  tickets.fill("00000000");
  KeyParts parts;
  const std::vector<std::pair<const char*, std::function<perror::Result<>()>>> commands{
      {"StoreSum", [&] { return Drop(StoreSum(NewPlainServant()).Run(kCtx, coins, Keys())); }},
      {"Peek", [&] { return Drop(Peek(NewPlainServant()).Run(kCtx, Keys())); }},
      {"Remove", [&] { return Drop(Remove(NewPlainServant()).Run(kCtx, coins, Keys())); }},
      {"PostKey", [&] { return Drop(PostKey(NewPlainServant()).Run(kCtx, 0, 1, Bytes(16, 1), parts)); }},
      {"GetKey", [&] { return Drop(GetKey(NewPlainServant()).Run(kCtx, Bytes(16, 1))); }},
      {"GetTicket", [&] { return Drop(GetTicket(NewPlainServant()).Run(kCtx, coins)); }},
      {"Fix", [&] { return Fix(NewPlainServant()).ProcessFix(kCtx, 3, refs, tickets, std::string(32, 'a')); }},
      {"Find", [&] { return Drop(Find(NewPlainServant()).Run(kCtx, coins)); }},
      {"ShowChange", [&] { return Drop(ShowChange(NewPlainServant()).Run(kCtx, 1, 1)); }},
      {"Break", [&] { return Drop(Break(NewPlainServant()).Run(kCtx, {}, one, coins)); }},
      {"Join", [&] { return Drop(Join(NewPlainServant()).Run(kCtx, {}, one, coins)); }},
  };
  for (const auto& [name, run] : commands) {
    SCOPED_TRACE(name);
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(ErrorCode(r.error()), perror::ERROR_KOLVA_QUORUM);
    // The message ends with one letter per server: p for the 12 active ones and n for the 13 that
    // are switched off.
    EXPECT_EQ(Message(r.error()), "We can't proceed. Connections to the KOLVA are not healthy: " +
                                      std::string(12, 'p') + std::string(13, 'n'));
  }
  EXPECT_EQ(TotalRequests(), 0);
}

// --- lockers ----------------------------------------------------------------

TEST_F(Quorum, AStoredCoinNeedsFourteenPasses) {
  // With 11 failures a coin has 14 passes and is stored. With 12 it has 13, so the call succeeds
  // as a whole but counts the coin as failed.
  for (int failing : {11, 12}) {
    SCOPED_TRACE(failing);
    net_->ClearFaults();
    // The serial number differs in each round, 211 and then 212, so the second round does not meet
    // a coin already stored by the first.
    std::vector<brisel::Brisel> coins{Coin(1, 200 + static_cast<uint32_t>(failing))};
    Seed(coins[0]);
    AnswerWith(kServers - failing, kAllFail);
    auto out = StoreSum(NewPlainServant()).Run(kCtx, coins, Keys());
    ASSERT_TRUE(out);
    const uint64_t value = coins[0].GetValue();
    EXPECT_EQ(out->TotalStored, failing == 11 ? value : 0);
    EXPECT_EQ(out->TotalFailed, failing == 11 ? 0 : value);
  }
}

TEST_F(Quorum, StoreSumRunsOneBatchAfterTheOtherAndHandsEachToTheCallback) {
  // Five coins at two a batch give batches of 2, 2 and 1, and so three requests at each server.
  config::MAX_NOTES_TO_SEND = 2;
  auto coins = Coins(0, 300, 5);
  Seed(coins);
  StoreSum store(NewPlainServant());
  std::vector<size_t> batches;
  store.batchFunction = [&](const logger::Context&, std::span<brisel::Brisel> batch) -> perror::Result<> {
    batches.push_back(batch.size());
    // The callback runs after the answers are in, so it already sees the final statuses of its
    // batch.
    for (const auto& c : batch) EXPECT_EQ(Passes(c), kServers);
    return {};
  };
  auto out = store.Run(kCtx, coins, Keys());
  ASSERT_TRUE(out);
  EXPECT_EQ(batches, (std::vector<size_t>{2, 2, 1}));
  EXPECT_EQ(out->TotalStored, brisel::GetTotalAmount(coins));
  EXPECT_EQ(out->TotalFailed, 0u);
  EXPECT_EQ(net_->Requests(0), 3);
}

TEST_F(Quorum, APeekListsTheCoinsThatFourteenServersList) {
  // A peek is otherwise encrypted with the locker key, and no locker has been stored in this test.
  config::ENCRYPTION_DISABLED = true;
  Answer(8, 83, [&](int server) {
    Bytes list;
    auto add = [&](const Bytes& e) { list.insert(list.end(), e.begin(), e.end()); };
    if (server < 14) add(Entry(0, 1));                  // fourteen servers: listed
    if (server == 0) add(Entry(0, 1));                  // twice by one server: still one pass
    if (server < 13) add(Entry(0, 2));                  // thirteen servers: left out
    // Servers 0 to 12 and server 14 name this coin, which makes 14. Server 14's body is discarded
    // below, so 13 remain and the coin is left out.
    if (server < 13 || server == 14) add(Entry(1, 3));  // fourteen, but one body is broken
    add(Entry(7, 4));                                   // no denomination: skipped everywhere
    // Two entries of five bytes and two stray bytes make 12, which is not a multiple of five. The
    // whole body is dropped, not just its tail.
    if (server == 14) {
      list.push_back(0);  // 12 bytes: nothing of this body counts
      list.push_back(0);
    }
    return testnet::Answer{kAllPass, list};
  });
  auto out = Peek(NewPlainServant()).Run(kCtx, Keys());
  ASSERT_TRUE(out) << out.error().Text();
  ASSERT_EQ(out->Coins.size(), 1u);
  EXPECT_EQ(out->Coins[0].Denomination, 0);
  EXPECT_EQ(out->Coins[0].Sn, 1u);
  // The 14 servers that listed the coin read as passes and the other 11 as untried, not as
  // failures.
  EXPECT_EQ(out->Coins[0].PownString, std::string(14, 'p') + std::string(11, 'u'));
  // A locker list carries no authenticity numbers, so they stay zero.
  EXPECT_EQ(out->Coins[0].Ans[0], brisel::kZeroNumber);
}

TEST_F(Quorum, APeekNeedsThirteenListsAndAnAllFailIsNoList) {
  config::ENCRYPTION_DISABLED = true;
  for (int listing : {13, 12}) {
    SCOPED_TRACE(listing);
    // An empty list with kAllPass is a valid answer and counts towards the 13. kAllFail does not,
    // so 12 lists and 13 rejections are no quorum.
    Answer(8, 83, [listing](int server) {
      return server < listing ? testnet::Answer{kAllPass, {}} : testnet::Answer{kAllFail, {}};
    });
    auto out = Peek(NewPlainServant()).Run(kCtx, Keys());
    if (listing == 13) {
      ASSERT_TRUE(out);
      EXPECT_TRUE(out->Coins.empty());
    } else {
      ASSERT_FALSE(out);
      EXPECT_EQ(Message(out.error()), "Not enough valid responses from the KOLVA servers");
    }
  }
}

TEST_F(Quorum, ARemovedCoinTakesItsProposedNumbersWhereverItPassed) {
  // The coin need not be seeded, because the replaced handler answers without looking at a ledger.
  std::vector<brisel::Brisel> coins{Coin(1, 400)};
  const auto before = coins[0];
  Answer(8, 84, [](int server) { return testnet::Answer{server < 20 ? kAllPass : kAllFail, {}}; });
  auto out = Remove(NewPlainServant()).Run(kCtx, coins, Keys());
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->TotalRemoved, coins[0].GetValue());
  // The numbers change server by server: 20 took the proposed number, and the five that refused
  // still hold the old one. Replacing all 25 would lose those five.
  for (int i = 0; i < kServers; ++i) EXPECT_EQ(coins[0].Ans[i], i < 20 ? before.Pans[i] : before.Ans[i]) << i;
}

TEST_F(Quorum, ARemoveOfNothingFailsButKeepsWhatTheServersTook) {
  std::vector<brisel::Brisel> coins{Coin(1, 401), Coin(1, 402)};
  const auto before = coins;
  // 13 passes are one short of 14, so both coins are graded counterfeit and nothing counts as
  // removed.
  Answer(8, 84, [](int server) { return testnet::Answer{server < 13 ? kAllPass : kAllFail, {}}; });
  int calls = 0;
  Remove remove(NewPlainServant());
  remove.batchFunction = [&](const logger::Context&, std::span<brisel::Brisel>) -> perror::Result<> {
    ++calls;
    return {};
  };
  auto out = remove.Run(kCtx, coins, Keys());
  ASSERT_FALSE(out);
  EXPECT_EQ(ErrorCode(out.error()), perror::ERROR_NO_COINS);
  EXPECT_EQ(Message(out.error()), "No coins were withdrawn. The code is used");
  // The callback still runs for the batch before the error is returned, so the caller can file
  // coins whose numbers have changed at 13 servers.
  EXPECT_EQ(calls, 1);
  for (size_t k = 0; k < coins.size(); ++k) {
    EXPECT_EQ(coins[k].GetGradeStatus(), config::COIN_STATUS_COUNTERFEIT);
    for (int i = 0; i < kServers; ++i) EXPECT_EQ(coins[k].Ans[i], i < 13 ? before[k].Pans[i] : before[k].Ans[i]);
  }
}

TEST_F(Quorum, DetectSumOfNothingAsksNoServer) {
  // An empty input is an error of its own and is found before a request is sent.
  auto out = DetectSum(NewPlainServant()).Run(kCtx, {});
  ASSERT_FALSE(out);
  EXPECT_EQ(ErrorCode(out.error()), perror::ERROR_NO_COINS);
  EXPECT_EQ(Message(out.error()), "No coins to detect");
  EXPECT_EQ(TotalRequests(), 0);
}

TEST_F(Quorum, ADetectSumBatchWithoutQuorumIsUnknownAndNotFiled) {
  auto coins = Coins(1, 500, 3);
  Seed(coins);
  // Only servers 0 to 11 can be reached, one below the quorum.
  for (int i = 12; i < kServers; ++i) net_->SetFaults(i, testnet::Faults{.refuse = true});
  DetectSum detect(NewPlainServant());
  bool filed = false;
  detect.batchFunction = [&](const logger::Context&, std::span<brisel::Brisel>) -> perror::Result<> {
    filed = true;
    return {};
  };
  auto out = detect.Run(kCtx, coins);
  // A batch without quorum does not make the call fail. Its value goes into TotalUnknown, and the
  // callback is skipped because no grade is known by which to file the coins.
  ASSERT_TRUE(out);
  EXPECT_FALSE(filed);
  EXPECT_EQ(out->TotalUnknown, brisel::GetTotalAmount(coins));
  // The unknown coins still belong to TotalCoins, so the parts add up to the whole.
  EXPECT_EQ(out->TotalCoins, brisel::GetTotalAmount(coins));
  EXPECT_EQ(out->TotalAuthentic + out->TotalLimbo, 0u);
  ASSERT_EQ(out->Coins.size(), 3u);
  // The twelve live servers pass; a refused port reads as no response, or as
  // an error when the refusal races the connection on a loaded machine.
  const std::string& pown = out->Coins[0].PownString;
  EXPECT_EQ(pown.substr(0, 12), std::string(12, 'p'));
  EXPECT_EQ(pown.substr(12).find_first_not_of("ne"), std::string::npos) << pown;
  EXPECT_EQ(out->Json()["details"].dump(), "[null]");
}

// --- keys -------------------------------------------------------------------

TEST_F(Quorum, PostKeyNeedsThirteenServersToAccept) {
  KeyParts parts;
  // The parts differ in their last byte, so each server is given its own.
  for (int i = 0; i < kServers; ++i) parts[i] = {1, 2, 3, static_cast<uint8_t>(i)};
  for (int accepting : {13, 12}) {
    SCOPED_TRACE(accepting);
    net_->ClearFaults();
    // Servers from this index on reject. 13 acceptances are enough to post the key and 12 are not.
    AnswerWith(accepting, kFail);
    auto out = PostKey(NewPlainServant()).Run(kCtx, 0, 77, Bytes(16, 9), parts);
    EXPECT_EQ(out.has_value(), accepting == 13);
  }
}

TEST_F(Quorum, PostKeyRefusesAPartThatDoesNotFitItsBlock) {
  KeyParts parts;
  // A part of 98 bytes is too long for its place in the request. The call fails before sending, so
  // no server is left holding half of a key.
  parts[4] = Bytes(98, 1);
  auto out = PostKey(NewPlainServant()).Run(kCtx, 0, 77, Bytes(16, 9), parts);
  ASSERT_FALSE(out);
  EXPECT_EQ(ErrorCode(out.error()), perror::ERROR_INTERNAL);
  EXPECT_EQ(TotalRequests(), 0);
}

// The answer of a key server: the posting coin and its part.
testnet::Answer KeyAnswer(uint8_t den, uint32_t sn, Bytes part) {
  // The body is five bytes for the coin followed by the part. A part of four bytes makes nine, the
  // length that GetKey accepts.
  Bytes b{den};
  testnet::service::AppendBe32(b, sn);
  b.insert(b.end(), part.begin(), part.end());
  return testnet::Answer{kSuccess, b};
}

// The part an invitation's poster gave server s: sorted, the zero part on
// server 0 and quarter q (here {q + 1, 0, 0, 0}) on servers 1+6q to 6+6q.
Bytes PostedPart(int s) {
  if (s == 0) return {0, 0, 0, 0};
  // Integer division forms the groups: servers 1 to 6 give 1, 7 to 12 give 2, 13 to 18 give 3 and
  // 19 to 24 give 4.
  return {static_cast<uint8_t>((s - 1) / 6 + 1), 0, 0, 0};
}

// The key that PostedPart spreads, in the order in which GetKey returns it.
const std::vector<Bytes> kQuarters{{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}, {4, 0, 0, 0}};

TEST_F(Quorum, GetKeyTakesPartsOnlyFromTheServersThatNamedTheWinningCoin) {
  Answer(4, 42, [](int server) {
    // Servers 3, 9, 15 and 21 name coin 78 and the other 21 name coin 77. That is one dissenter in
    // each group, so five matching parts remain for every quarter once those of the losing coin
    // are left out.
    if (server % 6 != 3) return KeyAnswer(0, 77, PostedPart(server));
    return KeyAnswer(0, 78, {0xEE, static_cast<uint8_t>(server), 0, 0});  // another key's parts
  });
  auto out = GetKey(NewPlainServant()).Run(kCtx, Bytes(16, 9));
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->Denomination, 0);
  EXPECT_EQ(out->Sn, 77u);
  EXPECT_EQ(out->KeyParts, kQuarters);
}

TEST_F(Quorum, GetKeyNeedsExactlyFourDistinctNonZeroParts) {
  struct Case {
    const char* what;
    std::function<testnet::Answer(int)> answer;
    const char* message;  // none: success
  };
  // Too few valid answers and too few usable parts give different messages, so each case also
  // shows at which stage GetKey stopped.
  const Case cases[] = {
      {"three parts and zeros",
       [](int s) { return KeyAnswer(0, 5, s > 18 ? Bytes{0, 0, 0, 0} : PostedPart(s)); },
       "Failed to build the key from KOLVA servers"},
      {"two groups give one part",
       [](int s) { return KeyAnswer(0, 5, s > 18 ? PostedPart(1) : PostedPart(s)); },
       "Failed to build the key from KOLVA servers"},
      {"answers of 8 and 10 bytes are ignored",
       [](int s) {
         // Servers 0 to 11 send nine bytes. The next six send 8 and the last seven send 10, all of
         // which are ignored, leaving 12 valid answers. This fails at the quorum, before any key
         // is built.
         if (s < 12) return KeyAnswer(0, 5, PostedPart(s));
         if (s < 18) return KeyAnswer(0, 5, {9, 9, 9});
         return KeyAnswer(0, 5, {9, 9, 9, 9, 9});
       },
       "Failed to combine results from KOLVA servers"},
      {"an unknown denomination gives no vote and no part",
       [](int s) {
         // Denomination 7 does not exist, so the answer of server 1 is dropped. Its group still
         // has five servers that agree, and the key is complete.
         if (s == 1) return KeyAnswer(7, 5, {9, 9, 9, 9});
         return KeyAnswer(0, 5, PostedPart(s));
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Answer(4, 42, c.answer);
    auto out = GetKey(NewPlainServant()).Run(kCtx, Bytes(16, 9));
    if (!c.message) {
      ASSERT_TRUE(out) << out.error().Text();
      EXPECT_EQ(out->KeyParts, kQuarters);
      continue;
    }
    ASSERT_FALSE(out);
    EXPECT_EQ(ErrorCode(out.error()), perror::ERROR_KOLVA_QUORUM);
    EXPECT_EQ(Message(out.error()), c.message);
  }
}

// Each quarter is voted by its six servers: one wrong server neither
// blocks the key nor changes it; a quarter needs more than half of its
// group's answers, and two of them, to agree.
TEST_F(Quorum, GetKeyVotesEachQuarterInItsGroup) {
  const Bytes wrong{0xAB, 0xCD, 0, 1};
  struct Case {
    const char* what;
    std::function<testnet::Answer(int)> answer;
    bool ok;
  };
  // Server 9 belongs to the group 7 to 12 and server 24 to the group 19 to 24. Server 0 belongs to
  // no group, so what it sends cannot affect a quarter.
  const Case cases[] = {
      {"one server gives a wrong part", [&](int s) { return KeyAnswer(0, 5, s == 9 ? wrong : PostedPart(s)); }, true},
      {"one gives zeros", [&](int s) { return KeyAnswer(0, 5, s == 24 ? Bytes{0, 0, 0, 0} : PostedPart(s)); }, true},
      {"server 0 gives a part", [&](int s) { return KeyAnswer(0, 5, s == 0 ? wrong : PostedPart(s)); }, true},
      {"a wrong part in every group", [&](int s) { return KeyAnswer(0, 5, s % 6 == 1 ? wrong : PostedPart(s)); },
       true},
      {"two of a group answer, one wrong",
       [&](int s) {
         // In the second group server 7 is right and server 12 is wrong. One of two is not more
         // than half, so the quarter stays open.
         if (s >= 8 && s <= 11) return testnet::Answer{kFail, {}};
         return KeyAnswer(0, 5, s == 12 ? wrong : PostedPart(s));
       },
       false},
      {"three of a group wrong, three right",
       [&](int s) { return KeyAnswer(0, 5, s >= 7 && s <= 9 ? wrong : PostedPart(s)); }, false},
      {"one right server alone",
       [&](int s) {
         // Server 7 alone is left in its group. All of the group's answers agree, but a single one
         // is less than the required two.
         if (s >= 8 && s <= 12) return testnet::Answer{kFail, {}};
         return KeyAnswer(0, 5, PostedPart(s));
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Answer(4, 42, c.answer);
    auto out = GetKey(NewPlainServant()).Run(kCtx, Bytes(16, 9));
    if (c.ok) {
      ASSERT_TRUE(out) << out.error().Text();
      EXPECT_EQ(out->Sn, 5u);
      EXPECT_EQ(out->KeyParts, kQuarters);
      continue;
    }
    ASSERT_FALSE(out);
    // At least 20 servers still answer validly in the failing cases, so it is the vote within a
    // group that fails and not the quorum.
    EXPECT_EQ(Message(out.error()), "Failed to build the key from KOLVA servers");
  }
}

// --- repair -----------------------------------------------------------------

TEST_F(Quorum, GetTicketNeedsThirteenValidAnswersAndAnAllFailIsNone) {
  auto coins = Coins(1, 600, 2);
  Seed(coins);
  for (int passing : {13, 12}) {
    SCOPED_TRACE(passing);
    net_->ClearFaults();
    AnswerWith(passing, kAllFail);
    // Each round works on a copy, so statuses written in the first round cannot reach the second.
    auto work = coins;
    auto out = GetTicket(NewPlainServant()).Run(kCtx, work);
    EXPECT_EQ(out.has_value(), passing == 13);
    if (out) {
      // A real ticket is eight hex digits and not all zeros. Exactly the servers below the passing
      // index must have one.
      for (int i = 0; i < kServers; ++i) EXPECT_EQ(out->Tickets[i].size() == 8 && out->Tickets[i] != "00000000", i < passing);
    }
    EXPECT_EQ(work[0].Statuses, coins[0].Statuses) << "valid answers leave the statuses alone";
  }
}

TEST_F(Quorum, ATicketOfAnotherLengthIsNoneButStillCounts) {
  auto coins = Coins(1, 610, 1);
  // Server 4 answers with five bytes where a ticket has four. The others send 9, 9, 9 and their
  // index, which reads as "09090903" for server 3.
  Answer(2, 40, [](int server) { return testnet::Answer{kAllPass, server == 4 ? Bytes{1, 2, 3, 4, 5} : Bytes{9, 9, 9, static_cast<uint8_t>(server)}}; });
  // Just 13 servers can be reached, and server 4 is one of them. The call can therefore succeed
  // only if its unusable ticket still counts as a valid answer.
  for (int i = 13; i < kServers; ++i) net_->SetFaults(i, testnet::Faults{.refuse = true});
  auto out = GetTicket(NewPlainServant()).Run(kCtx, coins);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->Tickets[4], "00000000");
  EXPECT_EQ(out->Tickets[3], "09090903");
  EXPECT_EQ(out->Tickets[20], "00000000");
  // A refused server is recorded in the coin's statuses, unlike one that answered validly.
  EXPECT_EQ(coins[0].Statuses[20], config::KOLVA_STATUS_NORESPONSE);
}

TEST_F(Quorum, AFixChangesOnlyTheFixedServersStatusesAndNumbers) {
  auto coins = Coins(1, 700, 3);
  for (auto& c : coins) c.Statuses.fill(config::KOLVA_STATUS_PASS);
  const auto before = coins;
  std::vector<brisel::Brisel*> refs{&coins[0], &coins[1], &coins[2]};
  // The body is a bit for each coin, lowest bit first. 0x05 is binary 101, so coins 0 and 2 pass
  // and coin 1 fails.
  Answer(2, 80, [](int) { return testnet::Answer{243, {0x05}}; });
  TicketList tickets;
  tickets.fill("00000000");
  const std::string pg = "00112233445566778899aabbccddeeff";
  ASSERT_TRUE(Fix(NewPlainServant()).ProcessFix(kCtx, 5, refs, tickets, pg));
  EXPECT_EQ(coins[0].Statuses[5], config::KOLVA_STATUS_PASS);
  EXPECT_EQ(coins[1].Statuses[5], config::KOLVA_STATUS_FAIL);
  // The wallet computes the new number itself from the server index, the coin and the seed. It
  // must match this formula, since the answer does not carry the number.
  EXPECT_EQ(coins[0].Ans[5], brisel::FixedNumber(5, coins[0].Denomination, coins[0].Sn, *brisel::NumberFromHex(pg)));
  EXPECT_NE(coins[0].Ans[5], before[0].Ans[5]);
  EXPECT_EQ(coins[1].Ans[5], before[1].Ans[5]);
  // One failure beside 24 passes makes coin 1 fracked. It keeps its old number, because the server
  // did not adopt a new one.
  EXPECT_EQ(coins[1].GetGradeStatus(), config::COIN_STATUS_FRACKED);
  // Coin 2 passed at server 5, yet its statuses and numbers at the other 24 servers must be as
  // they were.
  for (int i = 0; i < kServers; ++i) {
    if (i == 5) continue;
    EXPECT_EQ(coins[2].Statuses[i], config::KOLVA_STATUS_PASS);
    EXPECT_EQ(coins[2].Ans[i], before[2].Ans[i]);
  }
}

TEST_F(Quorum, AFixThatGetsNoAnswerStillSucceeds) {
  auto coins = Coins(1, 710, 1);
  std::vector<brisel::Brisel*> refs{&coins[0]};
  net_->SetFaults(5, testnet::Faults{.refuse = true});
  TicketList tickets;
  tickets.fill("00000000");
  // Success means that the request was carried out, not that the coin was repaired. The caller has
  // to read the coin's status at that server.
  ASSERT_TRUE(Fix(NewPlainServant()).ProcessFix(kCtx, 5, refs, tickets, std::string(32, '1')));
  EXPECT_EQ(coins[0].Statuses[5], config::KOLVA_STATUS_NORESPONSE);
  EXPECT_EQ(coins[0].Statuses[4], config::KOLVA_STATUS_UNTRIED);
}

TEST_F(Quorum, AFixRefusesAServerOrSeedItCannotUse) {
  auto coins = Coins(1, 720, 1);
  std::vector<brisel::Brisel*> refs{&coins[0]};
  TicketList tickets;
  tickets.fill("00000000");
  // Server indexes run from 0 to 24, so 25 is out of range.
  EXPECT_FALSE(Fix(NewPlainServant()).ProcessFix(kCtx, 25, refs, tickets, std::string(32, '1')));
  EXPECT_FALSE(Fix(NewPlainServant()).ProcessFix(kCtx, 3, refs, tickets, ""));
  // The length is right but x is not a hex digit, so the seed cannot be read as a number.
  EXPECT_FALSE(Fix(NewPlainServant()).ProcessFix(kCtx, 3, refs, tickets, std::string(32, 'x')));
  EXPECT_EQ(TotalRequests(), 0);
}

TEST_F(Quorum, FindGradesAndFilesEveryBatchAndSumsWhatItRecovered) {
  // Five coins at two a batch give three batches, the last holding only the coin that no server
  // knows.
  config::MAX_NOTES_TO_SEND = 2;
  auto coins = Coins(0, 800, 5);
  // Coin 4 is held nowhere; the others hold their proposed numbers on 14
  // servers and their numbers on the rest.
  for (size_t k = 0; k < 4; ++k) {
    for (int i = 0; i < kServers; ++i) {
      // 14 servers confirm the proposed number and 11 the old one. Together all 25 recognise the
      // coin, although neither number alone is known everywhere.
      net_->LedgerOf(i).Set(0, coins[k].Sn, i < 14 ? coins[k].Pans[i] : coins[k].Ans[i]);
    }
  }
  Find find(NewPlainServant());
  int calls = 0;
  find.batchFunction = [&](const logger::Context&, std::span<brisel::Brisel>) -> perror::Result<> {
    ++calls;
    return {};
  };
  auto out = find.Run(kCtx, coins);
  ASSERT_TRUE(out);
  // The callback also runs for the last batch, whose single coin is counterfeit, so that coin can
  // be filed too.
  EXPECT_EQ(calls, 3);
  // Only the four recovered coins count; the unknown one adds nothing.
  EXPECT_EQ(out->CoinsFixed, 4 * coins[0].GetValue());
  EXPECT_EQ(coins[0].GetGradeStatus(), config::COIN_STATUS_AUTHENTIC);
  EXPECT_EQ(coins[4].GetGradeStatus(), config::COIN_STATUS_COUNTERFEIT);
}

// --- change -----------------------------------------------------------------

testnet::Answer Offer(uint8_t den, std::initializer_list<uint32_t> sns) {
  // An offer is one denomination byte followed by serial numbers of four bytes, high byte first.
  Bytes b{den};
  for (uint32_t sn : sns) testnet::service::AppendBe32(b, sn);
  return testnet::Answer{kSuccess, b};
}

TEST_F(Quorum, ShowChangeKeepsTheNumbersThatThirteenServersOffer) {
  Answer(9, 91, [](int server) {
    // Server 0 repeats 99 thirteen times, as many as the votes needed. Repeats from one server
    // count once, so 99 has a single vote.
    if (server == 0) return Offer(0, {10, 11, 12, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99});
    if (server < 13) return Offer(0, {10, 11, 12});
    // Server 13 leaves out 11, which therefore has exactly the 13 votes of servers 0 to 12, while
    // 10 and 12 have 14.
    if (server < 14) return Offer(0, {10, 12});
    return Offer(1, {10, 11, 12});  // another denomination: no votes
  });
  auto out = ShowChange(NewPlainServant()).Run(kCtx, 1, config::CHANGE_OP_BREAK);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->Denomination, 0);
  EXPECT_EQ(out->SNs, (std::vector<uint32_t>{10, 11, 12})) << "99, thirteen times from one server, is dropped";
}

TEST_F(Quorum, ShowChangeReadsOnlyWholeOffers) {
  Answer(9, 91, [](int server) {
    // After the denomination byte six bytes remain, which is not a multiple of four. The readable
    // 42 at the front is ignored as well, so that number has 12 votes and is dropped.
    if (server == 12) return testnet::Answer{kSuccess, {0, 0, 0, 0, 42, 0, 0}};  // seven bytes
    if (server < 13) return Offer(0, {42});                                      // five bytes
    // An empty body with kSuccess is still a valid answer. The quorum is met and the result is an
    // empty list, not an error.
    return testnet::Answer{kSuccess, {}};
  });
  auto out = ShowChange(NewPlainServant()).Run(kCtx, 1, config::CHANGE_OP_BREAK);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_TRUE(out->SNs.empty());

  // Now server 12 sends a whole offer too, and 42 reaches 13 votes.
  Answer(9, 91, [](int server) { return server < 13 ? Offer(0, {42}) : testnet::Answer{kSuccess, {}}; });
  out = ShowChange(NewPlainServant()).Run(kCtx, 1, config::CHANGE_OP_BREAK);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->SNs, std::vector<uint32_t>{42});
}

TEST_F(Quorum, ShowChangeNeedsThirteenAnswers) {
  // kAllPass is no success for this command, so only the first 12 answers are valid.
  Answer(9, 91, [](int server) { return server < 12 ? Offer(0, {1}) : testnet::Answer{kAllPass, {}}; });
  auto out = ShowChange(NewPlainServant()).Run(kCtx, 1, config::CHANGE_OP_BREAK);
  ASSERT_FALSE(out);
  EXPECT_EQ(Message(out.error()), "Not enough valid responses from the KOLVA servers for GetAvailableSNs");
}

TEST_F(Quorum, ShowChangeAsksOnlyForADenominationThatExists) {
  struct Case {
    uint8_t den;
    int op;
    int64_t code;  // 0: accepted
    uint8_t reported;
  };
  // Denominations run from 248 up through 255 and then from 0 to 6. Breaking 0 gives 255 and
  // joining 255 gives 0. Breaking 248 or joining 6 would leave the range, and 7 and 247 are
  // outside it from the start.
  const Case cases[] = {
      {255, config::CHANGE_OP_JOIN, 0, 0},
      {0, config::CHANGE_OP_BREAK, 0, 255},
      {248, config::CHANGE_OP_BREAK, perror::ERROR_INVALID_DENOMINATION, 0},
      {6, config::CHANGE_OP_JOIN, perror::ERROR_INVALID_DENOMINATION, 0},
      {7, config::CHANGE_OP_BREAK, perror::ERROR_INVALID_DENOMINATION, 0},
      {247, config::CHANGE_OP_JOIN, perror::ERROR_INVALID_DENOMINATION, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.den) + " op " + std::to_string(c.op));
    // The network is shared by all rounds. Without the reset, requests from the accepted cases
    // would show up in the later checks for zero.
    net_->ResetCounters();
    auto out = ShowChange(NewPlainServant()).Run(kCtx, c.den, c.op);
    if (c.code == 0) {
      ASSERT_TRUE(out) << out.error().Text();
      EXPECT_EQ(out->Denomination, c.reported);
      EXPECT_EQ(out->SNs.size(), 20u);
      continue;
    }
    ASSERT_FALSE(out);
    EXPECT_EQ(ErrorCode(out.error()), c.code);
    EXPECT_EQ(TotalRequests(), 0);
  }
}

TEST_F(Quorum, AnExchangeOfOtherThanTenCoinsSendsNothing) {
  auto nine = Coins(0, 900, 9);
  brisel::Brisel one = Coin(1, 900);
  // Nine coins are one too few for either direction. The count is checked before anything is sent,
  // so the empty session ID plays no part.
  for (const auto& r : {Drop(Break(NewPlainServant()).Run(kCtx, {}, one, nine)),
                        Drop(Join(NewPlainServant()).Run(kCtx, {}, one, nine))}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(ErrorCode(r.error()), perror::ERROR_INTERNAL);
    EXPECT_EQ(Message(r.error()), "We need exactly 10 coins to make change");
  }
  EXPECT_EQ(TotalRequests(), 0);
}

// A coin whose proposals were never drawn reads as zeros: the commands that
// make a proposed number the coin's only number send nothing for it.
TEST_F(Quorum, CoinsWithoutProposedNumbersAreNeverSent) {
  auto ten = Coins(0, 1100, 10);
  // One coin without proposals among the ten is enough to stop the whole break.
  ten[3].Pans = brisel::NumberList{};
  brisel::Brisel join = Coin(1, 1100);
  // For a join it is the new coin that needs proposals; the ten given ones have theirs.
  join.Pans = brisel::NumberList{};
  auto joined = Coins(0, 1110, 10);
  std::vector<brisel::Brisel> locker{Coin(1, 1200)};
  locker[0].Pans = brisel::NumberList{};
  // Sending zeros would make zero the coin's number at the servers, so each of the three commands
  // has to refuse before its first request.
  for (const auto& r : {Drop(Break(NewPlainServant()).Run(kCtx, {}, Coin(1, 1100), ten)),
                        Drop(Join(NewPlainServant()).Run(kCtx, {}, join, joined)),
                        Drop(Remove(NewPlainServant()).Run(kCtx, locker, Keys()))}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(ErrorCode(r.error()), perror::ERROR_INTERNAL);
    EXPECT_EQ(Message(r.error()), "Coin has no usable proposed number");
  }
  EXPECT_EQ(TotalRequests(), 0);
}

TEST_F(Quorum, AFailedBreakStillHandsBackTheCoinsTheServersMade) {
  auto fresh = Coins(0, 1000, 10);
  const auto before = fresh;
  // 12 servers accept the break and 13 refuse, one acceptance below the quorum.
  Answer(9, 92, [](int server) { return testnet::Answer{server < 12 ? kAllPass : kAllFail, {}}; });
  auto out = Break(NewPlainServant()).Run(kCtx, {}, Coin(1, 1000), fresh);
  ASSERT_FALSE(out);
  EXPECT_EQ(ErrorCode(out.error()), perror::ERROR_KOLVA_QUORUM);
  EXPECT_EQ(Message(out.error()), "Not enough valid responses from the KOLVA servers for GetAvailableSNs");
  for (size_t k = 0; k < fresh.size(); ++k) {
    EXPECT_EQ(fresh[k].GetPownString(), std::string(12, 'p') + std::string(13, 'f'));
    EXPECT_EQ(fresh[k].GetGradeStatus(), config::COIN_STATUS_COUNTERFEIT);
    // The 12 servers already hold the new coins under the proposed numbers. The caller must get
    // these numbers back despite the error, or that part of the coins could not be proved later.
    for (int i = 0; i < kServers; ++i) EXPECT_EQ(fresh[k].Ans[i], i < 12 ? before[k].Pans[i] : before[k].Ans[i]);
  }
}

TEST_F(Quorum, ABreakThatThreeServersFailMakesFrackedCoins) {
  auto fresh = Coins(0, 1100, 10);
  const auto before = fresh;
  // 22 passes are more than the 14 a coin needs but less than all 25, so the break succeeds and
  // its coins are fracked.
  Answer(9, 92, [](int server) { return testnet::Answer{server < 22 ? kSuccess : kAllFail, {}}; });
  ASSERT_TRUE(Break(NewPlainServant()).Run(kCtx, {}, Coin(1, 1100), fresh));
  for (size_t k = 0; k < fresh.size(); ++k) {
    EXPECT_EQ(fresh[k].GetGradeStatus(), config::COIN_STATUS_FRACKED);
    // At the three servers that failed, the numbers from before the call stay in place.
    for (int i = 22; i < kServers; ++i) EXPECT_EQ(fresh[k].Ans[i], before[k].Ans[i]);
    EXPECT_EQ(fresh[k].Ans[0], before[k].Pans[0]);
  }
}

TEST_F(Quorum, AFailedJoinStillHandsBackTheCoinTheServersMade) {
  auto given = Coins(0, 1200, 10);
  brisel::Brisel joined = Coin(1, 1200);
  const auto before = joined;
  // Servers 0 to 11 accept, 12 to 19 refuse, and 20 to 24 cannot be reached because of the faults
  // set next.
  Answer(9, 93, [](int server) { return testnet::Answer{server < 12 ? kSuccess : kAllFail, {}}; });
  for (int i = 20; i < kServers; ++i) net_->SetFaults(i, testnet::Faults{.refuse = true});
  auto out = Join(NewPlainServant()).Run(kCtx, {}, joined, given);
  ASSERT_FALSE(out);
  EXPECT_EQ(Message(out.error()), "Not enough valid responses from the KOLVA servers for GetAvailableSNs");
  // The three outcomes stay apart in the coin's string: 12 passes, 8 failures and 5 without an
  // answer.
  EXPECT_EQ(joined.GetPownString(), std::string(12, 'p') + std::string(8, 'f') + std::string(5, 'n'));
  // A refusal and a missing answer are treated alike here: the old number stays, and only an
  // acceptance puts the proposed one in its place.
  for (int i = 0; i < kServers; ++i) EXPECT_EQ(joined.Ans[i], i < 12 ? before.Pans[i] : before.Ans[i]);
  // The given coins record the same refusals and missing answers as the new coin.
  EXPECT_EQ(given[0].GetPownString().substr(12), std::string(8, 'f') + std::string(5, 'n'));
}

}  // namespace
}  // namespace bd::kolva::testing
