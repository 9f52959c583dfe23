/*
 * Runs JoinWallet against the local test network and checks which ten coins it exchanges for one
 * of the next denomination, and where the files end up. A test first puts coins both on the
 * servers and in a wallet's Bank folder, then joins, then loads the wallet again or counts files
 * to see the result. The cases cover the threshold of 21 coins, the choice of denomination, a join
 * that too few servers accept, and the replacement of a spent encryption coin.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/join/joiner.h"
#include "tests/kolva/commands/command_net.h"

namespace bd::join {
namespace {

namespace fs = std::filesystem;
using kolva::testing::kCtx;

// The group and command numbers under which the network's join handler is registered. The quorum
// test below uses them to replace that handler.
constexpr uint8_t kGroupChange = 9;
constexpr uint8_t kJoinCommand = 93;

class JoinTest : public kolva::testing::CommandNet {
 protected:
  void SetUp() override {
    CommandNet::SetUp();
    ASSERT_TRUE(wallets::CreateWallet(kCtx, "W", "", ""));
  }
  // Stores the same coins at the servers and in Bank. Both halves are needed, because a join has
  // to prove its ten coins to servers that know them.
  void Give(const std::string& wallet, uint8_t den, uint32_t firstSn, int count) {
    auto w = wallets::Load(kCtx, wallet, false);
    ASSERT_TRUE(w);
    for (const auto& c : Coins(den, firstSn, count)) {
      Seed(c);
      ASSERT_TRUE(w->SaveCoin(kCtx, c, wallets::kBank));
    }
  }
  // Loads the wallet anew, so the counts reflect what is on disk after a join. A denomination that
  // is absent reads as 0 through the map's operator[].
  static std::map<uint8_t, int64_t> Counts(const std::string& wallet) {
    auto w = wallets::Load(kCtx, wallet, true);
    EXPECT_TRUE(w);
    return w->Denominations;
  }
  static size_t FilesIn(const std::string& wallet, const char* folder) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(wallets::StoreRoot() / wallet / folder)) n += e.is_regular_file();
    return n;
  }
};

TEST_F(JoinTest, TwentyOneSmallCoinsGiveTenForOne) {
  struct Case {
    uint8_t den;
    int count;
    bool joins;
  };
  // 20 coins are one too few. 21 become 11 plus one of the next denomination, and 25 become 15
  // plus one. Denomination 6 has nothing above it, so even 100 coins stay as they are.
  const Case cases[] = {{254, 20, false}, {254, 21, true}, {255, 25, true}, {6, 100, false}};
  uint32_t sn = 0x100;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.den) + " x " + std::to_string(c.count));
    const std::string name = "J" + std::to_string(sn);
    ASSERT_TRUE(wallets::CreateWallet(kCtx, name, "", ""));
    Give(name, c.den, sn, c.count);
    // Steps of 0x100 keep the serial ranges apart, since the largest case uses 100 numbers.
    sn += 0x100;
    net_->ResetCounters();
    ASSERT_TRUE(JoinWallet(kCtx, nullptr, name));
    auto counts = Counts(name);
    if (!c.joins) {
      EXPECT_EQ(TotalRequests(), 0);
      EXPECT_EQ(counts[c.den], c.count);
      continue;
    }
    EXPECT_EQ(counts[c.den], c.count - 10);
    // The cast wraps 255 + 1 to 0, which is the denomination that follows 255.
    EXPECT_EQ(counts[static_cast<uint8_t>(c.den + 1)], 1);
    EXPECT_EQ(FilesIn(name, wallets::kSent), 10u);
  }
}

TEST_F(JoinTest, AMissingWalletIsRefusedWithoutARequest) {
  net_->ResetCounters();
  auto missing = JoinWallet(kCtx, nullptr, "Nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().CodeOr(0), perror::ERROR_WALLET_NOT_FOUND);
  EXPECT_EQ(TotalRequests(), 0);
}

TEST_F(JoinTest, TheSmallestQualifyingDenominationIsJoined) {
  // Both denominations have enough coins. 254 stands for a smaller value than 0 although its byte
  // is larger, so it is the one joined, and one call makes one join: the 21 coins of denomination
  // 0 stay.
  Give("W", 0, 0x200, 21);
  Give("W", 254, 0x300, 21);
  ASSERT_TRUE(JoinWallet(kCtx, nullptr, "W"));
  auto counts = Counts("W");
  EXPECT_EQ(counts[254], 11);
  EXPECT_EQ(counts[255], 1);
  EXPECT_EQ(counts[0], 21);
}

TEST_F(JoinTest, AJoinBelowQuorumLeavesTheTenAndKeepsTheNewCoin) {
  Give("W", 254, 0x400, 21);
  // Servers 0 to 11 accept and the other 13 answer with an error, one acceptance short of the
  // quorum of 13.
  net_->Register(kGroupChange, kJoinCommand, [](testnet::ServerView s, const testnet::Request&) {
    return testnet::Answer{s.index < 12 ? testnet::kStatusSuccess : testnet::kStatusInvalidCommand, {}};
  });
  auto got = JoinWallet(kCtx, nullptr, "W");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().AsCoded().Code, perror::ERROR_KOLVA_QUORUM);
  // After a failed join the ten coins stay in Bank and nothing is filed as sent, since the outcome
  // is still open.
  EXPECT_EQ(FilesIn("W", wallets::kBank), 21u);
  EXPECT_EQ(FilesIn("W", wallets::kSent), 0u);
  auto w = wallets::Load(kCtx, "W", false).value();
  auto limbo = w.ReadCoinsInFolder(kCtx, wallets::kLimbo);
  ASSERT_TRUE(limbo);
  // The new coin, and the copies of the ten that the recovery settles the
  // join with.
  ASSERT_EQ(limbo->Coins.size(), 11u);
  size_t copies = 0;
  for (const auto& kept : limbo->Coins) {
    if (kept.Denomination == 254) {
      ++copies;
      EXPECT_EQ(kept.Ans, kept.Pans) << kept.Sn;
      continue;
    }
    EXPECT_EQ(kept.Denomination, 255);
    // As the join sent it: what the 12 servers adopted is not written over
    // the numbers the recovery judges each server's answer by.
    for (int i = 0; i < testnet::kServers; ++i) EXPECT_NE(kept.Ans[i], kept.Pans[i]) << i;
  }
  EXPECT_EQ(copies, 10u);
}

TEST_F(JoinTest, GivingUpTheEncryptionCoinNamesAnother) {
  Give(wallets::kDefaultWallet, 254, 0x500, 21);
  auto w = wallets::Load(kCtx, wallets::kDefaultWallet, false).value();
  // Coin 0x500 is the cached key and also the first of the 21 coins. The join spends 0x500 to
  // 0x509, so the key named afterwards must be 0x50A or higher.
  ASSERT_TRUE(w.SaveCachedEncryption(kCtx, 254, 0x500));
  ASSERT_TRUE(JoinWallet(kCtx, nullptr, wallets::kDefaultWallet));
  const auto enc = w.GetCachedEncryption(kCtx);
  EXPECT_EQ(enc.Denomination, 254);
  EXPECT_GE(enc.Sn, 0x500u + 10);
  // The next join is keyed with a coin the servers know.
  Give(wallets::kDefaultWallet, 254, 0x600, 10);
  ASSERT_TRUE(JoinWallet(kCtx, nullptr, wallets::kDefaultWallet));
  EXPECT_EQ(Counts(wallets::kDefaultWallet)[255], 2);
}

}  // namespace
}  // namespace bd::join
