/*
 * Compares the network's answers with fixture bytes and its refusals by status. A whole network is
 * started per test, with a certificate made in a temporary directory, but requests go through
 * AnswerTo, so they bypass sockets, TLS and faults and exercise the parser, the handlers and the
 * ledgers. Tests put coins in through LedgerOf and see the effect in the next answer.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/chat_fixtures.h"
#include "tests/support/chatnet.h"
#include "tests/support/test_ca.h"

// The chat network's own side of the frames, against the byte fixtures.
namespace bd::testnet::chat {
namespace {

namespace fs = std::filesystem;
namespace fx = fixtures;

template <size_t N>
Bytes Of(const std::array<uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

class ChatNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "chatnet-test-XXXXXX").string();
    // mkdtemp rewrites the X's in place, so it needs a writable string, which afterwards holds the
    // directory's real name.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    auto ca = MakeTestCA(dir_);
    ASSERT_TRUE(ca) << ca.error().Text();
    auto net = Network::Start(Options{.tls = TlsFiles{ca->certFile, ca->keyFile}});
    ASSERT_TRUE(net) << net.error().Text();
    net_ = std::move(*net);
  }
  void TearDown() override {
    // Stops the servers before the directory with their certificate files is removed.
    net_.reset();
    fs::remove_all(dir_);
  }

  // A detect request to server 7 of coins with serial numbers 1.. and the
  // number of the fixture coin, assembled from the fixture's own header.
  static Bytes DetectOf(int coins) {
    Bytes r(fx::kDetectToServer7.begin(), fx::kDetectToServer7.begin() + 38);
    for (int k = 0; k < coins; ++k) {
      r.insert(r.end(), {0, 0, static_cast<uint8_t>(k + 1)});
      r.insert(r.end(), fx::kDetectToServer7.begin() + 41, fx::kDetectToServer7.begin() + 57);
    }
    r.insert(r.end(), {'>', '>'});
    // The length counts what follows the first 22 bytes, high byte first. Nine coins make 38 + 9 *
    // 19 + 2 = 211 bytes and a length of 189 (bytes 0, 189); 53 coins make 1047 bytes and 1025
    // (bytes 4, 1).
    r[14] = static_cast<uint8_t>((r.size() - 22) >> 8);
    r[15] = static_cast<uint8_t>(r.size() - 22);
    return r;
  }

  fs::path dir_;
  std::unique_ptr<Network> net_;
};

TEST_F(ChatNetworkTest, AnswersTheFixtures) {
  EXPECT_EQ(net_->AnswerTo(3, fx::kEchoToServer3), Of(fx::kEchoAnswerOfServer3));
  EXPECT_EQ(net_->AnswerTo(7, fx::kDetectToServer7, true), Of(fx::kAllFailOfServer7));
  net_->LedgerOf(7).Set(fx::kCoinSn, *NumberFromHex(fx::kCoinAn));
  EXPECT_EQ(net_->AnswerTo(7, fx::kDetectToServer7, true), Of(fx::kAllPassOfServer7));

  // Nine coins of which 1, 3 and 9 (coins 0, 2 and 8) are held.
  for (uint32_t sn : {1u, 3u, 9u}) net_->LedgerOf(7).Set(sn, *NumberFromHex(fx::kCoinAn));
  EXPECT_EQ(net_->AnswerTo(7, DetectOf(9)), Of(fx::kMixedOfServer7));
}

TEST_F(ChatNetworkTest, RefusesUnsoundFrames) {
  auto statusOf = [&](int server, const Bytes& r) { return net_->AnswerTo(server, r)[2]; };
  // The cases below alter copies of a good request, so a change made for one does not carry over
  // into another.
  const Bytes echo = Of(fx::kEchoToServer3);
  EXPECT_EQ(statusOf(4, echo), kInvalidKolva);
  Bytes wrongLength = echo;
  wrongLength[15] = 3;
  EXPECT_EQ(statusOf(3, wrongLength), kInvalidLength);
  Bytes noTrailer = echo;
  noTrailer[23] = 0;
  EXPECT_EQ(statusOf(3, noTrailer), kInvalidEnd);
  Bytes otherEchoByte = echo;
  otherEchoByte[12] = otherEchoByte[13] = 0x11;
  EXPECT_EQ(statusOf(3, otherEchoByte), kBadChallenge);
  Bytes badChallenge = Of(fx::kDetectToServer7);
  badChallenge[30] ^= 1;
  EXPECT_EQ(statusOf(7, badChallenge), kBadChallenge);
  Bytes unknown = echo;
  unknown[5] = 5;  // a command nobody serves: it must carry a challenge first
  EXPECT_EQ(statusOf(3, unknown), kInvalidLength);
  Bytes unknownWithChallenge = Of(fx::kDetectToServer7);
  unknownWithChallenge[5] = 99;
  EXPECT_EQ(statusOf(7, unknownWithChallenge), kInvalidCommand);

  // A long request whose check byte does not match came damaged; one that
  // carries none is taken.
  Bytes longOne = DetectOf(53);
  ASSERT_EQ(longOne.size(), fx::kLongDetectSize);
  longOne[6] = 0;
  EXPECT_EQ(statusOf(7, longOne), kAllFail);
  longOne[6] = 0x01;
  EXPECT_EQ(statusOf(7, longOne), kDamaged);
}

TEST_F(ChatNetworkTest, IssuesFreeIdentityCoinsOnce) {
  Bytes r(fx::kDetectToServer7.begin(), fx::kDetectToServer7.begin() + 38);
  r[2] = 0;
  r[5] = 30;
  // 0x006978 is serial number 27000, the coin looked up in the ledger below.
  r.insert(r.end(), {0x00, 0x69, 0x78, '>', '>'});
  r[15] = static_cast<uint8_t>(r.size() - 22);
  const Bytes first = net_->AnswerTo(0, r, true);
  // A 12-byte header and the coin's 16-byte number.
  ASSERT_EQ(first.size(), 28u);
  EXPECT_EQ(first[2], kSuccess);
  EXPECT_EQ(first[11], 28);
  ASSERT_TRUE(net_->LedgerOf(0).Get(27000));
  EXPECT_TRUE(std::equal(first.begin() + 12, first.end(), net_->LedgerOf(0).Get(27000)->begin()));
  EXPECT_EQ(net_->AnswerTo(0, r, true)[2], kFail);
}

}  // namespace
}  // namespace bd::testnet::chat
