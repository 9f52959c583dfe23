#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/frame.h"
#include "tests/support/seed_file.h"
#include "tests/support/testnet.h"
#include "tests/support/wire_fixtures.h"

// The servers' side of the wire format against the fixtures written from
// the protocol's tables.
namespace bd::testnet {
namespace {

namespace fx = fixtures;

Bytes Of(std::span<const uint8_t> b) { return Bytes(b.begin(), b.end()); }

// The answer without its execution time (bytes 12 to 15), which varies.
Bytes Timeless(Bytes answer) {
  std::fill(answer.begin() + 12, answer.begin() + 16, 0);
  return answer;
}

class ServerSideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto net = Network::Start();
    ASSERT_TRUE(net) << net.error().Text();
    net_ = std::move(*net);
  }
  void HoldFixtureCoin() { net_->LedgerOf(7).Set(fx::kCoinDenomination, fx::kCoinSn, *NumberFromHex(fx::kCoinAn)); }
  std::unique_ptr<Network> net_;
};

TEST(FrameTest, RequestHeaderIsReadByTheTable) {
  const RequestHead h = ReadRequestHead(std::span<const uint8_t, kHeaderSize>(fx::kDetectToServer7.data(), kHeaderSize));
  EXPECT_EQ(h.version, 1);
  EXPECT_EQ(h.server, 7);
  EXPECT_EQ(h.shard, 3);
  EXPECT_EQ(h.group, 1);
  EXPECT_EQ(h.command, 10);
  EXPECT_EQ(h.coinId, 6);
  EXPECT_EQ(h.encryption, 0);
  EXPECT_EQ(h.length, 39);
  EXPECT_EQ(h.nonce[6], 0xB5);
  EXPECT_EQ(h.nonce[7], 0x5A);
  EXPECT_TRUE(ChallengeIsSound(fx::kChallenge));
}

TEST_F(ServerSideTest, EchoIsAHeaderOnlySuccessWithThePlainChallengeAsProof) {
  const Bytes a = net_->AnswerTo(3, fx::kEchoToServer3);
  ASSERT_EQ(a.size(), kHeaderSize);
  EXPECT_EQ(a[0], 3);
  EXPECT_EQ(a[2], kStatusSuccess);
  EXPECT_EQ(a[6], 0xB5);
  EXPECT_EQ(a[7], 0x5A);
  EXPECT_EQ(Bytes(a.begin() + 9, a.begin() + 12), Bytes(3, 0));
  EXPECT_EQ(Bytes(a.begin() + 16, a.end()), Of(fx::kChallenge));
}

TEST_F(ServerSideTest, DetectPassesOrFailsByTheLedger) {
  EXPECT_EQ(net_->AnswerTo(7, fx::kDetectToServer7)[2], kStatusAllFail);
  HoldFixtureCoin();
  EXPECT_EQ(net_->AnswerTo(7, fx::kDetectToServer7)[2], kStatusAllPass);
}

TEST_F(ServerSideTest, MixedAnswerMatchesTheFixture) {
  HoldFixtureCoin();
  // The detect fixture with a second coin that the server does not hold.
  Bytes request = Of(fx::kDetectToServer7);
  const Bytes second{0x01, 0x00, 0x12, 0x34, 0x57, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  request.insert(request.end() - 2, second.begin(), second.end());
  request[23] = 39 + 21;
  EXPECT_EQ(Timeless(net_->AnswerTo(7, request)), Timeless(Of(fx::kMixedAnswerOfServer7)));
}

TEST_F(ServerSideTest, PownTakesTheProposedNumber) {
  HoldFixtureCoin();
  EXPECT_EQ(net_->AnswerTo(7, fx::kPownToServer7)[2], kStatusAllPass);
  EXPECT_EQ(NumberToHex(*net_->LedgerOf(7).Get(fx::kCoinDenomination, fx::kCoinSn)), fx::kCoinPan);
  EXPECT_EQ(net_->AnswerTo(7, fx::kPownToServer7)[2], kStatusAllFail);  // the old number is gone
}

TEST_F(ServerSideTest, RequestsAServerCannotServe) {
  struct Case {
    const char* name;
    int server;
    size_t offset;  // byte to change, or SIZE_MAX
    uint8_t value;
    uint8_t status;
  };
  const Case cases[] = {
      {"another server's request", 6, SIZE_MAX, 0, kStatusInvalidKolva},
      {"unknown command", 7, 5, 99, kStatusInvalidCommand},
      {"missing trailer", 7, fx::kDetectToServer7.size() - 1, 0, kStatusInvalidEnd},
      {"broken challenge", 7, 40, 0, kStatusEncryption},
      {"unknown key coin", 7, 16, 1, kStatusEncryption},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes request = Of(fx::kDetectToServer7);
    if (c.offset != SIZE_MAX) request[c.offset] = c.value;
    EXPECT_EQ(net_->AnswerTo(c.server, request)[2], c.status);
  }
}

TEST(SeedFileTest, OneCoinPerLine) {
  std::string line = "1 42";
  for (int i = 0; i < kServers; ++i) line += " " + std::string(32, "0123456789abcdef"[i % 16]);
  auto coins = ParseSeed("# test coins\n\n" + line + "\n");
  ASSERT_TRUE(coins) << coins.error().Text();
  ASSERT_EQ(coins->size(), 1u);
  EXPECT_EQ((*coins)[0].denomination, 1);
  EXPECT_EQ((*coins)[0].sn, 42u);
  EXPECT_EQ((*coins)[0].ans[24], std::string(32, '8'));

  EXPECT_FALSE(ParseSeed("1 42 00\n"));
  EXPECT_FALSE(ParseSeed("300" + line.substr(1) + "\n"));
  auto bad = ParseSeed(line + "\n" + line.substr(0, line.size() - 1) + "x\n");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Text().find("line 2"), std::string::npos);
}

}  // namespace
}  // namespace bd::testnet
