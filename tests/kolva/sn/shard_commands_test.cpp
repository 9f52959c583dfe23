/*
 * Checks the trade of legacy coins from a numbered shard for new ones, against 25 local test
 * servers. NewSwitchShard gives the legacy coins up and returns a session ID with the serial
 * numbers on offer, and NewPickupCoins claims those numbers under the same session ID. Offer runs
 * the first half for the pickup tests, so faults meant for the pickup are set only after it
 * returns. Thirteen valid answers are needed for a result, and fourteen passes before a picked-up
 * coin counts.
 */
#include <gtest/gtest.h>

#include <vector>

#include "internal/kolva/commands.h"
#include "internal/kolva/pickup_coins.h"
#include "internal/kolva/switch_shard.h"
#include "internal/wallets/wallet.h"
#include "tests/kolva/sn/issuer_fixture.h"
#include "tests/support/sn_fixtures.h"

namespace bd::kolva::testing {
namespace {

using Sns = std::vector<uint32_t>;

constexpr size_t kDen0 = 8;  // index of denomination code 0
constexpr size_t kDen1 = 9;
constexpr size_t kDen2 = 10;
constexpr size_t kBody = 48;  // header and challenge

testnet::Faults Status(uint8_t status) {
  testnet::Faults f;
  f.status = status;
  return f;
}

// The casts come before the shifts because a plain byte would be promoted to a signed int, which a
// value of 0x80 or more shifted by 24 does not fit. The index is not checked, so callers assert
// the packet size first.
uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

class ShardCommandsTest : public IssuerTest {
 protected:
  // Eight coins of shard 2 (681 coins) switched; the new coins of the offer.
  std::vector<brisel::Brisel> Offer(GetAvailableSNsOutput& out) {
    const auto legacy = Legacy(8, 2, 0);
    auto switched = NewSwitchShard(nullptr).Run(kCtx, legacy);
    EXPECT_TRUE(switched) << switched.error().Text();
    // A function that returns a value cannot use ASSERT, so a failed switch yields an empty list
    // and leaves `out` untouched. Callers check the list before going on.
    if (!switched) return {};
    out = *switched;
    std::vector<brisel::Brisel> coins;
    // The position d selects both the offered numbers and the denomination code, so position 8
    // yields coins of code 0. The coins come out in order of position, 1 + 8 + 6 = 15 of them.
    for (size_t d = 0; d < kDenominationCount; ++d) {
      for (uint32_t sn : out.SNs[d]) coins.push_back(brisel::NewFromData(6, config::AllDenominations[d], sn, ""));
    }
    return coins;
  }
};

TEST_F(ShardCommandsTest, SwitchRefusesNoCoinAndMoreThan12000BeforeSending) {
  EXPECT_EQ(NewSwitchShard(nullptr).Run(kCtx, {}).error().AsCoded().Message, "No coins found");
  std::vector<brisel::Brisel> coins(12001, brisel::NewFromData(6, 1, 5, ""));
  for (auto& c : coins) c.SplitNumber = 1;
  auto tooMany = NewSwitchShard(nullptr).Run(kCtx, coins);
  EXPECT_EQ(tooMany.error().AsCoded().Code, perror::ERROR_INTERNAL);
  EXPECT_EQ(tooMany.error().AsCoded().Message, "Can't convert more than 12,000 notes");
  EXPECT_EQ(TotalRequests(), 0);

  // 12000 go out (the servers do not know them and refuse).
  coins.pop_back();
  // Dropping one coin leaves exactly 12000, the largest list accepted. The 25 requests are one per
  // server, and the error now comes from their answers instead of the check on the count.
  auto sent = NewSwitchShard(nullptr).Run(kCtx, coins);
  EXPECT_EQ(TotalRequests(), 25);
  EXPECT_EQ(sent.error().AsCoded().Code, perror::ERROR_KOLVA_QUORUM);
  EXPECT_EQ(sent.error().AsCoded().Message,
            "Not enough valid responses from the KOLVA servers. Check if coins are authentic");
}

TEST_F(ShardCommandsTest, SwitchGivesUpTheCoinsForAnOfferOfTheirValue) {
  const auto legacy = Legacy(8, 2, 0);
  auto out = NewSwitchShard(nullptr).Run(kCtx, legacy);
  ASSERT_TRUE(out) << out.error().Text();
  // 8 x 85.125 = 681: one coin of 1, eight of 10, six of 100.
  EXPECT_EQ(out->SNs[kDen0], (Sns{1}));
  EXPECT_EQ(out->SNs[kDen1], (Sns{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(out->SNs[kDen2], (Sns{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(out->SessionID.size(), 4u);
  EXPECT_FALSE(out->SnCounters);
  EXPECT_EQ(out->FailedKOLVAs, 0u);
  EXPECT_FALSE(issuer_->KnowsLegacy(0, 2, 0, legacy[3].Sn)) << "the legacy coins are given up";

  // The request as the tables give it (no wallet: unencrypted).
  const auto wire = net_->LastRequest(3);
  // The command body is 4 bytes of session ID, 1 of shard, 1 zero byte and 16 of combined numbers,
  // 22 in all, then 5 per coin and a 2-byte trailer: 48 + 22 + 40 + 2 = 112. The assertion also
  // guards the indexing below.
  ASSERT_EQ(wire.size(), kBody + 22 + 8 * 5 + 2);
  EXPECT_EQ(wire[3], 2) << "the coins' shard in the header";
  EXPECT_EQ(wire[4], COMMAND_GROUP_SHARD);
  EXPECT_EQ(wire[5], COMMAND_SWITCH_SHARD);
  EXPECT_EQ(std::vector<uint8_t>(wire.begin() + kBody, wire.begin() + kBody + 4), out->SessionID);
  EXPECT_EQ(wire[kBody + 4], 2);
  EXPECT_EQ(wire[kBody + 5], 0);
  // The 16-byte field is the XOR of the coins' numbers for the server addressed. The request was
  // read from server 3, so Ans[3] is the one to combine; another index would not match.
  testnet::Number sum{};
  for (const auto& c : legacy) {
    const auto an = c.Ans[3];
    for (size_t b = 0; b < 16; ++b) sum[b] ^= an[b];
  }
  EXPECT_TRUE(std::equal(sum.begin(), sum.end(), wire.begin() + kBody + 6));
  for (size_t k = 0; k < legacy.size(); ++k) {
    // A coin takes one byte of denomination and four of serial number, high byte first. Coin 1
    // starts at 48 + 22 + 5 = 75, with its serial number at 76.
    EXPECT_EQ(wire[kBody + 22 + 5 * k], 0);
    EXPECT_EQ(Be32(wire, kBody + 23 + 5 * k), legacy[k].Sn);
  }
}

TEST_F(ShardCommandsTest, RefusalsCastNoVoteAndDoNotCountTowardTheQuorum) {
  struct Case {
    int refusing;
    bool ok;
  };
  uint32_t firstSn = 3000;
  // With 12 servers refusing, the other 13 just reach the quorum; with 13 refusing, 12 remain and
  // the switch fails.
  for (const Case c : {Case{12, true}, Case{13, false}}) {
    SCOPED_TRACE(c.refusing);
    net_->ClearFaults();
    for (int i = 0; i < c.refusing; ++i) net_->SetFaults(i, Status(testnet::kStatusFail));
    // A fresh serial number per case keeps the second switch from reusing a coin that the first
    // one gave up.
    auto out = NewSwitchShard(nullptr).Run(kCtx, Legacy(1, 1, 25, firstSn++));
    ASSERT_EQ(bool(out), c.ok);
    if (c.ok) {
      // 25: five coins of 1 and two of 10, on the 13 votes of the others.
      EXPECT_EQ(out->SNs[kDen0].size(), 5u);
      EXPECT_EQ(out->SNs[kDen1].size(), 2u);
    } else {
      EXPECT_EQ(out.error().AsCoded().Code, perror::ERROR_KOLVA_QUORUM);
    }
  }
}

TEST_F(ShardCommandsTest, PickupNumbersMatchTheTables) {
  const std::span<const uint8_t, 16> seed(testnet::fixtures::kPickupSeed);
  // The client's derivation and the test servers' own are both held against one fixed value.
  // Without that, the pickup tests could pass with both sides wrong in the same way.
  EXPECT_EQ(brisel::NumberHex(brisel::PickupNumber(1, 0x123456, seed)), testnet::fixtures::kPickupNumberOf1x123456);
  EXPECT_EQ(testnet::NumberToHex(testnet::PickupNumber(1, 0x123456, seed)), testnet::fixtures::kPickupNumberOf1x123456);
}

// A "Default" wallet whose coin keys the switch; the pick-up goes in the
// clear all the same.
class EncryptedPickupTest : public ShardCommandsTest {
 protected:
  void SetUp() override {
    ShardCommandsTest::SetUp();
    ASSERT_TRUE(wallets::Init(kCtx));
    auto key = Coins(1, 3, 77).front();
    ASSERT_TRUE(wallets::Load(kCtx, wallets::kDefaultWallet, false)->SaveCoin(kCtx, key, wallets::kBank));
  }
};

TEST_F(EncryptedPickupTest, PickupClaimsTheOfferUnderNumbersMadeFromEachServersSeed) {
  GetAvailableSNsOutput offer;
  auto coins = Offer(offer);
  ASSERT_EQ(coins.size(), 15u);
  // This has to be read before the pickup runs, because the next request to server 0 replaces the
  // one recorded here.
  EXPECT_EQ(net_->LastRequest(0)[16], config::ENCRYPTION_TYPE_AES) << "the switch is encrypted";

  Watcher watcher;
  auto out = NewPickupCoins(watcher.channel).Run(kCtx, offer.SessionID, coins);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(watcher.Stop().size(), 25u);
  // The sum is given in units of 1/100000000 of a coin: 681 x 100000000.
  EXPECT_EQ(out->CoinsConverted, 68100000000u);
  for (int i = 0; i < 25; ++i) {
    const auto wire = net_->LastRequest(i);
    ASSERT_EQ(wire.size(), kBody + 20 + 15 * 5 + 2);
    EXPECT_EQ(wire[16], config::ENCRYPTION_TYPE_NONE);
    EXPECT_EQ(wire[3], 0);
    EXPECT_EQ(wire[5], COMMAND_PICKUP_COINS);
    // The seed can be read straight from the packet because the pickup is sent unencrypted. It
    // follows the 4-byte session ID and is taken from each server's own request, so a number made
    // for one server is checked with that server's seed.
    const std::span<const uint8_t, 16> seed(wire.data() + kBody + 4, 16);
    for (size_t k = 0; k < coins.size(); ++k) {
      EXPECT_EQ(wire[kBody + 20 + 5 * k], coins[k].Denomination);
      EXPECT_EQ(Be32(wire, kBody + 21 + 5 * k), coins[k].Sn);
      EXPECT_EQ(coins[k].Ans[i], brisel::PickupNumber(coins[k].Denomination, coins[k].Sn, seed));
      EXPECT_EQ(coins[k].Ans[i], *net_->LedgerOf(i).Get(coins[k].Denomination, coins[k].Sn));
    }
  }
  for (const auto& c : coins) EXPECT_EQ(c.GetGradeStatus(), config::COIN_STATUS_AUTHENTIC);
}

TEST_F(ShardCommandsTest, PickupCountsOnlyCoinsThatFourteenServersPass) {
  struct Case {
    int refusing;
    uint64_t converted;
    config::Grade grade;
  };
  // Twelve refusals leave 13 passes, enough for a result but not for a coin to count, so the sum
  // is 0. Eleven leave 14, and the whole 681 counts.
  for (const Case c : {Case{12, 0, config::COIN_STATUS_LIMBO}, Case{11, 68100000000u, config::COIN_STATUS_FRACKED}}) {
    SCOPED_TRACE(c.refusing);
    // The second case has fewer refusals than the first, so without this server 11 would go on
    // refusing, and the offer itself would run under the old faults.
    net_->ClearFaults();
    GetAvailableSNsOutput offer;
    auto coins = Offer(offer);
    ASSERT_FALSE(coins.empty());
    for (int i = 0; i < c.refusing; ++i) net_->SetFaults(i, Status(testnet::kStatusFail));
    auto out = NewPickupCoins(nullptr).Run(kCtx, offer.SessionID, coins);
    ASSERT_TRUE(out) << out.error().Text();
    EXPECT_EQ(out->CoinsConverted, c.converted);
    for (const auto& coin : coins) {
      EXPECT_EQ(coin.GetGradeStatus(), c.grade);
      // Server 0 refuses in both cases and server 24 in neither, so these two show both outcomes:
      // the old number stays, or the proposed one replaces it.
      EXPECT_EQ(coin.Ans[0], brisel::kZeroNumber) << "a server that erred keeps the old number";
      EXPECT_EQ(coin.Ans[24], coin.Pans[24]);
    }
  }
}

TEST_F(ShardCommandsTest, AFailedPickupKeepsTheServersNumbersAsProposals) {
  GetAvailableSNsOutput offer;
  auto coins = Offer(offer);
  ASSERT_FALSE(coins.empty());
  // The servers take the pick-up, but 13 answers are lost.
  for (int i = 0; i < 13; ++i) net_->SetFaults(i, Status(testnet::kStatusFail));
  auto out = NewPickupCoins(nullptr).Run(kCtx, offer.SessionID, coins);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().AsCoded().Code, perror::ERROR_KOLVA_QUORUM);
  EXPECT_EQ(out.error().AsCoded().Message, "Not enough valid responses from the KOLVA servers");
  for (const auto& c : coins) {
    EXPECT_EQ(c.GetPownString(), std::string(13, 'e') + std::string(12, 'p'));
    EXPECT_EQ(c.GetGradeStatus(), config::COIN_STATUS_LIMBO);
    for (int i = 0; i < 25; ++i) {
      EXPECT_EQ(c.Ans[i], brisel::kZeroNumber) << "no number changed";
      // The servers already hold the new numbers, while Ans is still zero. Pans is then the coin's
      // only copy that matches them, and dropping it after the error would lose the coins.
      EXPECT_EQ(c.Pans[i], *net_->LedgerOf(i).Get(c.Denomination, c.Sn))
          << "what server " << i << " holds is kept";
    }
  }
}

}  // namespace
}  // namespace bd::kolva::testing
