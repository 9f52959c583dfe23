#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "internal/chatkolva/commands.h"
#include "internal/chatkolva/servant.h"
#include "internal/config/config.h"
#include "tests/support/chat_fixtures.h"
#include "tests/support/log_context.h"

// The reading of results into request statuses and coin statuses, without
// a network: every answer here is a fixture or made from the answer table.
namespace bd::chatkolva {
namespace {

namespace fx = testnet::chat::fixtures;
namespace cfg = bd::config;
using ::bd::testlog::kCtx;

Bytes AnswerOf(int server, uint8_t status, Bytes body = {}) {
  Bytes a(kAnswerHeaderSize, 0);
  a[0] = static_cast<uint8_t>(server);
  a[2] = status;
  a[6] = 0xC7;
  a[11] = static_cast<uint8_t>(a.size() + body.size());
  a.insert(a.end(), body.begin(), body.end());
  return a;
}

Result Answered(int server, Bytes data) {
  Result r;
  r.Index = server;
  r.ErrCode = cfg::REMOTE_RESULT_ERROR_NONE;
  r.Message = "OK";
  r.Data = std::move(data);
  return r;
}

std::vector<chat::chatcoin::Brisel> CoinsOf(int n) {
  std::vector<chat::chatcoin::Brisel> coins;
  for (int k = 0; k < n; ++k) coins.push_back(chat::chatcoin::NewFromData(static_cast<uint32_t>(100 + k)));
  return coins;
}

using ParserFn = Parsed (Servant::*)(const logger::Context&, int, uint8_t, Coins, std::span<const uint8_t>);

struct StatusCase {
  const char* parser;
  ParserFn fn;
  uint8_t status;
  int request;      // request status
  int coin;         // the coin's status for the server afterwards (-1: untouched)
  bool value;       // a value comes back
};

Verdict V(int v) { return static_cast<Verdict>(v); }

TEST(ChatStatusTableTest, EveryParserByAnswerStatus) {
  const int u = -1;
  const StatusCase cases[] = {
      {"message", &Servant::SuccessFunction, 250, 1, u, true},
      {"message", &Servant::SuccessFunction, 241, 1, u, true},
      {"message", &Servant::SuccessFunction, 243, 1, u, true},
      {"message", &Servant::SuccessFunction, 251, 3, u, false},
      {"message", &Servant::SuccessFunction, 64, 3, u, false},
      {"message", &Servant::SuccessFunction, 242, 3, u, false},
      {"message", &Servant::SuccessFunction, 34, 2, u, false},
      {"message", &Servant::SuccessFunction, 31, 2, u, false},
      {"message", &Servant::SuccessFunction, 40, 2, u, false},
      {"freeid", &Servant::CommonSuccessFunction, 250, 1, 1, true},
      {"freeid", &Servant::CommonSuccessFunction, 251, 3, 3, false},
      {"freeid", &Servant::CommonSuccessFunction, 64, 3, 3, false},
      {"freeid", &Servant::CommonSuccessFunction, 34, 2, 2, false},
      {"freeid", &Servant::CommonSuccessFunction, 241, 2, 2, false},
      {"detect", &Servant::CommonMixedSuccessFunction, 241, 1, 1, false},
      {"detect", &Servant::CommonMixedSuccessFunction, 242, 1, 3, false},
      {"detect", &Servant::CommonMixedSuccessFunction, 34, 2, 2, false},
      {"detect", &Servant::CommonMixedSuccessFunction, 250, 2, 2, false},
      {"detect", &Servant::CommonMixedSuccessFunction, 251, 2, 2, false},
      {"echo", &Servant::EchoSuccessFunction, 250, 1, u, false},
      {"echo", &Servant::EchoSuccessFunction, 251, 2, u, false},
      {"echo", &Servant::EchoSuccessFunction, 40, 2, u, false},
  };
  // A body of 16 bytes, as a free identity carries.
  const Bytes body{0xAA, 0xBB, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  for (const auto& c : cases) {
    Servant s = NewServant(nullptr);
    auto coins = CoinsOf(1);
    coins[0].Statuses[5] = V(9);  // shows whether the parser wrote it
    const Bytes answer = AnswerOf(5, c.status, body);
    const Parsed p = (s.*c.fn)(kCtx, 5, c.status, coins, answer);
    const std::string what = std::string(c.parser) + " " + std::to_string(c.status);
    EXPECT_EQ(p.status, V(c.request)) << what;
    EXPECT_EQ(coins[0].Statuses[5], V(c.coin == u ? 9 : c.coin)) << what;
    EXPECT_EQ(p.value.has_value(), c.value) << what;
    if (c.value) {
      EXPECT_EQ(*p.value, body) << what;
    }
  }
}

TEST(ChatStatusTableTest, AFreeIdentityMustCarryExactly16Bytes) {
  for (size_t n : {0, 15, 17, 32}) {
    Servant s = NewServant(nullptr);
    auto coins = CoinsOf(1);
    const Parsed p = s.CommonSuccessFunction(kCtx, 3, 250, coins, AnswerOf(3, 250, Bytes(n, 0x42)));
    EXPECT_EQ(p.status, cfg::KOLVA_STATUS_ERROR) << n;
    EXPECT_FALSE(p.value) << n;
    EXPECT_EQ(coins[0].Statuses[3], cfg::KOLVA_STATUS_ERROR) << n;
  }
}

TEST(ChatStatusTableTest, TheMessageParserHandsAHeaderOnlyAnswerOverAsAnEmptyBody) {
  Servant s = NewServant(nullptr);
  const Parsed p = s.SuccessFunction(kCtx, 0, 250, {}, AnswerOf(0, 250));
  ASSERT_TRUE(p.value);
  EXPECT_TRUE(p.value->empty());
}

TEST(ChatResponsesTest, ResultsWithoutAnAnswerSetTheCoinsToo) {
  Servant s = NewServant(nullptr);
  auto coins = CoinsOf(2);
  std::vector<Result> results(kServers);
  for (int i = 0; i < kServers; ++i) results[i] = Answered(i, Bytes(fx::kAllPassOfServer7.begin(), fx::kAllPassOfServer7.end()));
  results[1].ErrCode = cfg::REMOTE_RESULT_ERROR_TIMEOUT;
  results[2].ErrCode = cfg::REMOTE_RESULT_ERROR_SKIPPED;
  results[3].ErrCode = cfg::REMOTE_RESULT_ERROR_COMMON;
  results[4] = Answered(4, AnswerOf(4, 242));
  const Processed p = s.ProcessGenericResponses(kCtx, coins, results, s.Parser(&Servant::CommonMixedSuccessFunction));
  EXPECT_EQ(GetPownStringFromStatusArray(p.statuses), "pnuep" + std::string(20, 'p'));
  for (const auto& c : coins) EXPECT_EQ(c.GetPownString(), "pnuef" + std::string(20, 'p'));
  EXPECT_TRUE(IsQuorumCollected(p.statuses));
}

TEST(ChatResponsesTest, BitmapOfNineCoins) {
  Servant s = NewServant(nullptr);
  auto coins = CoinsOf(9);
  const Bytes answer(fx::kMixedOfServer7.begin(), fx::kMixedOfServer7.end());
  const Parsed p = s.CommonMixedSuccessFunction(kCtx, 7, answer[2], coins, answer);
  EXPECT_EQ(p.status, cfg::KOLVA_STATUS_PASS);
  std::string at7;
  for (const auto& c : coins) at7.push_back(c.GetPownString()[7]);
  EXPECT_EQ(at7, "pfpfffffp");
}

TEST(ChatResponsesTest, ABitmapTooShortWithoutAConnectionIsAnError) {
  Servant s = NewServant(nullptr);
  auto coins = CoinsOf(9);
  const Bytes answer = AnswerOf(7, 243, {0xFF});  // one byte for nine coins
  const Parsed p = s.CommonMixedSuccessFunction(kCtx, 7, 243, coins, answer);
  EXPECT_EQ(p.status, cfg::KOLVA_STATUS_ERROR);
  for (const auto& c : coins) EXPECT_EQ(c.Statuses[7], cfg::KOLVA_STATUS_ERROR);
  // No coins need no bitmap.
  EXPECT_EQ(s.ReadMixedResultsAndUpdateCoins(kCtx, 7, {}, {}), cfg::KOLVA_STATUS_PASS);
}

TEST(ChatResponsesTest, PownStringErrorsAndQuorum) {
  const std::vector<Verdict> st{V(1), V(1), V(4), V(0), V(2), V(3), V(7)};
  EXPECT_EQ(GetPownStringFromStatusArray(st), "ppnuefe");

  std::vector<Result> results(3);
  results[0].ErrCode = cfg::REMOTE_RESULT_ERROR_TIMEOUT;
  results[1] = Answered(1, AnswerOf(1, 251));
  results[2].ErrCode = cfg::REMOTE_RESULT_ERROR_SKIPPED;
  results[2].Message = "Command 999 is not supported for Kolva0";
  EXPECT_EQ(GetErrorsFromResults(results),
            (std::vector<std::string>{"NetworkCode#1: ", "KolvaCode#251",
                                      "NetworkCode#3: Command 999 is not supported for Kolva0"}));

  StatusArray statuses{};
  std::fill_n(statuses.begin(), 12, cfg::KOLVA_STATUS_PASS);
  EXPECT_FALSE(IsQuorumCollected(statuses));
  statuses[24] = cfg::KOLVA_STATUS_PASS;
  EXPECT_TRUE(IsQuorumCollected(statuses));
}

class EncryptionCoinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "chat-idcoin-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    config::ROOT_PATH.set(root_.string());
  }
  void TearDown() override {
    config::ROOT_PATH.set("");
    config::ENCRYPTION_DISABLED = false;
    std::filesystem::remove_all(root_);
  }
  void Write(const Bytes& b) {
    std::ofstream f(root_ / ".chat.id.bin", std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  std::filesystem::path root_;
};

TEST_F(EncryptionCoinTest, ReadsTheIdentityCoinOrSaysWhyNot) {
  auto missing = GetEncryptionCoin(kCtx);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().CodeOr(0), perror::ERROR_READING_COIN);
  EXPECT_EQ(missing.error().AsProgramError()->Message, "Failed to read Encryption coin");

  Write(Bytes(20, 0));  // shorter than a header
  auto tiny = GetEncryptionCoin(kCtx);
  ASSERT_FALSE(tiny);
  EXPECT_EQ(tiny.error().AsProgramError()->Message, "Failed to parse ID coin");

  auto coin = chat::chatcoin::NewFromData(4242);
  coin.SetCoinID(3);
  Write(coin.GetData().value());
  auto read = GetEncryptionCoin(kCtx);
  ASSERT_TRUE(read) << read.error().Text();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->Sn, 4242u);

  config::ENCRYPTION_DISABLED = true;
  auto none = GetEncryptionCoin(kCtx);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

}  // namespace
}  // namespace bd::chatkolva
