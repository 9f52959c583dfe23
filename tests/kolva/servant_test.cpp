/*
 * Checks how server answers become verdicts, without a network: answers are built by hand and
 * handed to the Servant. The tests follow the path of an answer, from reading a bitmap, through
 * choosing a verdict by response status, to merging the results of 25 servers into request and
 * coin statuses. The rest covers what is derived around that: the quorum, status letters, error
 * texts, per-server sums and batch size. Coins start with a status no server gives, so an
 * untouched slot can be told from a written one.
 */
#include <gtest/gtest.h>

#include "internal/config/config.h"
#include "internal/kolva/commands.h"
#include "internal/kolva/detect.h"
#include "internal/kolva/pown.h"
#include "internal/kolva/servant.h"
#include "internal/utils/utils.h"
#include "tests/support/log_context.h"

namespace bd::kolva {
namespace {

using ::bd::testlog::kCtx;

// Coins whose statuses hold a verdict no server gives, so that a status
// left unchanged shows.
std::vector<brisel::Brisel> Coins(int n, Verdict status = Verdict{9}) {
  std::vector<brisel::Brisel> coins;
  for (int i = 0; i < n; ++i) {
    brisel::Brisel c = brisel::NewFromData(6, 0, 100 + i, "");
    c.Statuses.fill(status);
    coins.push_back(c);
  }
  return coins;
}

// Fills in only the server number, the status and the body, which is what the tests here depend
// on.
packet::Response ServerAnswer(int server, uint8_t status, packet::Bytes body = {}) {
  packet::Response r;
  r.Header.KolvaID = static_cast<uint8_t>(server);
  r.Header.Status = status;
  r.Data = std::move(body);
  return r;
}

TEST(ServantTest, BitmapPassesSetBitsAndFailsClearOnes) {
  const Servant s = NewServant(nullptr);
  auto coins = Coins(9);
  // Coin i is bit i % 8 of byte i / 8, lowest bit first. The two bytes 01 01 therefore pass coins
  // 0 and 8 and fail the seven between. The returned verdict is about the answer as a whole and
  // stays a pass even though coins failed.
  EXPECT_EQ(s.ReadMixedResults(kCtx, 2, coins, true, packet::Bytes{0x01, 0x01}), config::KOLVA_STATUS_PASS);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(coins[i].Statuses[2], i == 0 || i == 8 ? config::KOLVA_STATUS_PASS : config::KOLVA_STATUS_FAIL) << i;
  }
  // Bytes beyond the bitmap are ignored.
  EXPECT_EQ(s.ReadMixedResults(kCtx, 2, coins, true, packet::Bytes{0xFF, 0x00, 0xFF, 0xFF}),
            config::KOLVA_STATUS_PASS);
  // This coin passed in the first call; the clear bit in the second byte now overwrites that with
  // a fail.
  EXPECT_EQ(coins[8].Statuses[2], config::KOLVA_STATUS_FAIL);
}

TEST(ServantTest, ShortBitmapIsAnErrorForEveryCoin) {
  const Servant s = NewServant(nullptr);
  auto coins = Coins(9);
  // Nine coins need two bytes. With one missing, the whole answer is an error, even for the eight
  // coins whose bits did arrive.
  EXPECT_EQ(s.ReadMixedResults(kCtx, 5, coins, true, packet::Bytes{0xFF}), config::KOLVA_STATUS_ERROR);
  for (const auto& c : coins) EXPECT_EQ(c.Statuses[5], config::KOLVA_STATUS_ERROR);
  // Without update the coins keep their statuses.
  auto untouched = Coins(9);
  s.ReadMixedResults(kCtx, 5, untouched, false, packet::Bytes{0xFF});
  for (const auto& c : untouched) EXPECT_EQ(c.Statuses[5], Verdict{9});
}

TEST(ServantTest, MixedSuccessFunctionTable) {
  struct Case {
    const char* name;
    uint8_t status;
    packet::Bytes body;
    int request;             // the verdicts by their numbers
    std::vector<int> coins;  // status of each of the 3 coins at the server
  };
  // The request verdict says whether the server gave a usable answer, and the coin verdicts say
  // what it was, so "all fail" gives request 1 with coins 3. Bitmap 0x05 is binary 101: coins 0
  // and 2 pass, coin 1 fails. An empty bitmap is too short for three coins and makes everything 2,
  // as does a status this function doesn't expect, including the plain success status.
  const Case cases[] = {
      {"all pass", RESPONSE_STATUS_ALL_PASS, {}, 1, {1, 1, 1}},
      {"all fail is still a valid answer", RESPONSE_STATUS_ALL_FAIL, {}, 1, {3, 3, 3}},
      {"bitmap", RESPONSE_STATUS_MIX, {0x05}, 1, {1, 3, 1}},
      {"empty bitmap", RESPONSE_STATUS_MIX, {}, 2, {2, 2, 2}},
      {"encryption error", RESPONSE_STATUS_SERVER_ENCRYPTION, {}, 2, {2, 2, 2}},
      {"any other status", RESPONSE_STATUS_SUCCESS, {}, 2, {2, 2, 2}},
  };
  const Servant s = NewServant(nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh coins for each row, so that the check on server 10 can't see statuses left by an
    // earlier one.
    auto coins = Coins(3);
    const auto [request, value] = s.CommonMixedSuccessFunction(kCtx, coins, ServerAnswer(11, c.status, c.body));
    EXPECT_EQ(request, static_cast<Verdict>(c.request));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(coins[i].Statuses[11], static_cast<Verdict>(c.coins[i]));
      EXPECT_EQ(coins[i].Statuses[10], Verdict{9});  // other servers untouched
    }
  }
}

TEST(ServantTest, OutcomesBecomeRequestAndCoinStatuses) {
  std::vector<Result> results(kServers);
  // All 25 servers start with a full pass; three are then overwritten, one for each way an
  // exchange can end without an answer.
  for (int i = 0; i < kServers; ++i) {
    results[i].Index = i;
    results[i].ErrCode = config::REMOTE_RESULT_ERROR_NONE;
    results[i].Data = ServerAnswer(i, RESPONSE_STATUS_ALL_PASS);
  }
  results[1] = FailedResult(1, config::REMOTE_RESULT_ERROR_TIMEOUT);
  results[2] = FailedResult(2, config::REMOTE_RESULT_ERROR_COMMON);
  results[3] = FailedResult(3, config::REMOTE_RESULT_ERROR_SKIPPED);

  const Servant s = NewServant(nullptr);
  // Wraps the member function in the callable type that the response processing takes. It holds s
  // by reference, so s must outlive it.
  const SuccessFunction<std::monostate> mixed = [&s](const logger::Context& c, std::span<brisel::Brisel> cs,
                                                     const packet::Response& r) {
    return s.CommonMixedSuccessFunction(c, cs, r);
  };
  for (bool ignoreUntried : {false, true}) {
    SCOPED_TRACE(ignoreUntried ? "ignoring untried" : "marking untried");
    auto coins = Coins(2);
    const auto p = s.ProcessGenericResponsesCommon(kCtx, coins, results, mixed, ignoreUntried);
    // Time-out, transport error and skipped read as 'n', 'e' and 'u'. The string is the same in
    // both rounds, because the flag affects the coins and not the request statuses.
    EXPECT_EQ(Servant::GetPownStringFromStatusArray(p.statuses), "pneu" + std::string(21, 'p'));
    for (const auto& c : coins) {
      EXPECT_EQ(c.Statuses[0], config::KOLVA_STATUS_PASS);
      EXPECT_EQ(c.Statuses[1], config::KOLVA_STATUS_NORESPONSE);
      EXPECT_EQ(c.Statuses[2], config::KOLVA_STATUS_ERROR);
      // With the flag set, a skipped server leaves the coin's earlier status in place; without it,
      // that status is replaced by untried.
      EXPECT_EQ(c.Statuses[3], ignoreUntried ? Verdict{9} : config::KOLVA_STATUS_UNTRIED);
    }
  }
}

TEST(ServantTest, QuorumNeedsThirteenValidAnswers) {
  StatusArray st{};
  st.fill(config::KOLVA_STATUS_ERROR);
  // Twelve passes and thirteen errors: an error doesn't count as a valid answer, so this is one
  // short. Turning index 12 into a pass below reaches 13.
  for (int i = 0; i < 12; ++i) st[i] = config::KOLVA_STATUS_PASS;
  auto failed = Servant::CheckQuorum(kCtx, st);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().AsProgramError()->Code, perror::ERROR_KOLVA_QUORUM);
  EXPECT_EQ(failed.error().AsProgramError()->Message, "Not enough valid responses from the KOLVA servers");
  st[12] = config::KOLVA_STATUS_PASS;
  EXPECT_TRUE(Servant::CheckQuorum(kCtx, st));
}

TEST(ServantTest, StatusLettersAndErrorDetails) {
  // Verdicts 0 to 4 read as u, p, e, f and n. The 7 stands for a value outside them and reads as
  // 'e', like an error.
  const std::vector<Verdict> statuses{Verdict{0}, Verdict{1}, Verdict{2}, Verdict{3}, Verdict{4}, Verdict{7}};
  EXPECT_EQ(Servant::GetPownStringFromStatusArray(statuses), "upefne");

  const auto coded = Servant::GetProgramErrors(perror::New(perror::ERROR_KOLVA_QUORUM, "Not enough"));
  ASSERT_EQ(coded.size(), static_cast<size_t>(kServers));
  EXPECT_EQ(coded.front(), "ProgramCode#4104: Not enough");
  // One error is repeated for all 25 servers, so first and last entry must match.
  EXPECT_EQ(coded.back(), coded.front());
  // An error without a code of its own is reported under 4100, while the quorum error above keeps
  // its 4104.
  EXPECT_EQ(Servant::GetProgramErrors(perror::Plain("disk full")).front(), "ProgramCode#4100: disk full");
}

TEST(ServantTest, PerServerSumsXorTheCoinsNumbers) {
  auto one = Coins(1);
  for (int i = 0; i < kServers; ++i) one[0].SetAn(i, brisel::GeneratePan().value());
  SumArray sums = Servant::GetHashValue(one);
  // With a single coin there is nothing to combine, so each server's sum is the coin's number
  // there.
  for (int i = 0; i < kServers; ++i) EXPECT_EQ(sums[i], one[0].Ans[i]);

  std::vector<brisel::Brisel> twins{one[0], one[0]};
  sums = Servant::GetHashValue(twins);
  // Equal numbers cancel out under XOR, so the same coin twice sums to zero at each server.
  for (const auto& sum : sums) EXPECT_EQ(sum, (std::array<uint8_t, 16>{}));

  // Three coins: the XOR of all three, byte by byte.
  std::vector<brisel::Brisel> three = Coins(3);
  brisel::Number a{}, b{}, c{};
  // a and b share byte 0 without a common bit, so 0F and F0 give FF; c alone sets byte 15, which
  // must come through as 81.
  a[0] = 0x0F;
  b[0] = 0xF0;
  c[15] = 0x81;
  three[0].SetAn(9, a);
  three[1].SetAn(9, b);
  three[2].SetAn(9, c);
  sums = Servant::GetHashValue(three);
  EXPECT_EQ(sums[9][0], 0xFF);
  EXPECT_EQ(sums[9][15], 0x81);
}

TEST(ServantTest, BatchSizeKeepsEveryRequestWithinItsLengthField) {
  struct Case {
    int64_t configured;
    size_t bytesPerCoin;
    size_t expected;
  };
  // A request takes 18 bytes besides its coins, and the total has to fit a two-byte length, at
  // most 65535. At 37 bytes a coin, 1771 coins would need 65545, so the setting is cut to 1770. At
  // 21 bytes, 3120 coins would need 65538, so 3119 is the most. A setting of 0 is raised to 1,
  // since an empty batch would make no progress.
  const Case cases[] = {
      {1000, Pown::kBytesPerCoin, 1000},
      {1770, Pown::kBytesPerCoin, 1770},  // 1770 * 37 + 18 = 65508
      {1771, Pown::kBytesPerCoin, 1770},
      {5000, Detect::kBytesPerCoin, 3119},  // 3119 * 21 + 18 = 65517
      {0, Pown::kBytesPerCoin, 1},
  };
  for (const auto& c : cases) {
    config::MAX_NOTES_TO_SEND = c.configured;
    EXPECT_EQ(Servant::BatchSize(c.bytesPerCoin), c.expected) << c.configured;
  }
  // The setting is process-wide, so the default goes back for the tests that follow.
  config::MAX_NOTES_TO_SEND = 1000;
}

}  // namespace
}  // namespace bd::kolva
