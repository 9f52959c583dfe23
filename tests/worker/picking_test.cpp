/*
 * Checks how a worker gathers coins for an amount, in two layers. The table test feeds GetExpCoins
 * plain totals and expects either a count per denomination or an error that names the denomination
 * to break. The fixture tests then run GetCoinsToDealWith on a wallet record, where a pick that
 * falls short leads to Break and another pick. LocalBreaks makes that change inside the record
 * itself, so a test must read the wallet after the call to see the effect of the breaks.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "internal/config/config.h"
#include "internal/worker/worker.h"
#include "tests/support/log_context.h"
#include "tests/support/temp_root.h"

namespace bd::worker {
namespace {

using ::bd::testlog::kCtx;
// Amounts count units of 10^-8, so one coin of index 8 is 10^8 of them and 2.35 is written
// 235000000.
constexpr uint64_t kCoin = 100000000;

// Denomination codes by index: 248 (10^-8) ... 255 (10^-1), 0 (1) ... 6.
uint8_t Code(int index) { return config::AllDenominations[index]; }

using Held = std::map<int, int64_t>;  // index -> coins

// Keyed by denomination code. Each denomination gets an entry, zero when not held, so even an
// empty wallet yields a full map.
std::map<uint8_t, int64_t> Totals(const Held& held) {
  std::map<uint8_t, int64_t> t;
  for (uint8_t c : config::AllDenominations) t[c] = 0;
  for (const auto& [i, n] : held) t[Code(i)] = n;
  return t;
}

// Indexed by position, unlike Totals. Places not named stay zero, so comparing whole vectors also
// catches coins picked from a denomination the case doesn't list.
PickVector Counts(const Held& taken) {
  PickVector v{};
  for (const auto& [i, n] : taken) v[i] = static_cast<uint64_t>(n);
  return v;
}

TEST(GetExpCoins, PicksOrNamesTheDenominationToBreak) {
  struct Case {
    const char* name;
    uint64_t amount;
    Held held;
    Held picked;             // on success
    // Zero marks a case that must succeed; the loop below branches on it, so a failing case has to
    // set it.
    int64_t code = 0;        // on failure
    std::string message;
    // An index, not a code. It names a denomination with a coin left over after the pick: 12.5
    // needs the only 10 and two of the three 1s, so the spare 1 gives 8. It is 0 when nothing
    // larger can be broken.
    int breakIndex = 0;
  };
  // What one denomination lacks is carried down as ten times as many of the next. For 2.35 with a
  // single 1, the missing 1 turns 3 tenths into 13; five are held, and the 8 missing turn 5
  // hundredths into 85.
  const Case cases[] = {
      {"nothing asked", 0, {}, {}},
      {"nothing asked of a full wallet", 0, {{8, 3}}, {}},
      {"2.35 from one 1, five 0.1 and a hundred 0.01", 235000000, {{8, 1}, {7, 5}, {6, 100}}, {{8, 1}, {7, 5}, {6, 85}}},
      {"the digits exactly", 1234000000, {{9, 1}, {8, 2}, {7, 3}, {6, 4}}, {{9, 1}, {8, 2}, {7, 3}, {6, 4}}},
      {"more coins than the digits", 1234000000, {{9, 5}, {8, 5}, {7, 5}, {6, 5}},
       {{9, 1}, {8, 2}, {7, 3}, {6, 4}}},
      {"a larger denomination missing, paid in smaller ones", 100 * kCoin * 10000, {{13, 10}}, {{13, 10}}},
      {"the smallest unit", 1, {{0, 1}}, {{0, 1}}},
      {"every digit a nine", kAmountLimit - 1, [] {
         // Nine coins in each of the fifteen places add up to 10^15 - 1 units, so the pick must
         // take the whole wallet.
         Held h;
         for (int i = 0; i < 15; ++i) h[i] = 9;
         return h;
       }(),
       [] {
         Held h;
         for (int i = 0; i < 15; ++i) h[i] = 9;
         return h;
       }()},
      {"a debt carried over several denominations", 2 * kCoin, {{8, 1}, {7, 9}, {6, 10}}, {{8, 1}, {7, 9}, {6, 10}}},
      {"0.05 from a single 1-coin", 5000000, {{8, 1}}, {}, perror::ERROR_FAILED_TO_PICK_COINS,
       "Failed to collect coins", 8},
      {"0.05 from nine 0.1 coins", 5000000, {{7, 9}}, {}, perror::ERROR_FAILED_TO_PICK_COINS,
       "Failed to collect coins", 7},
      {"12.5 breaks a 1-coin, not the 10-coin", 1250000000, {{9, 1}, {8, 3}}, {},
       perror::ERROR_FAILED_TO_PICK_COINS, "Failed to collect coins", 8},
      {"more than the wallet holds, nothing larger", 5 * kCoin, {{8, 3}}, {}, perror::ERROR_NOT_ENOUGH_COINS,
       "Last denomination reached", 0},
      {"an empty wallet", 1, {}, {}, perror::ERROR_NOT_ENOUGH_COINS, "Last denomination reached", 0},
      // 10^13 units times 1844675 coins wraps around 2^64 to less than the
      // debt of 10^14 in 64 bits.
      {"a count whose value passes 64 bits", 2 * 1000000 * kCoin, {{14, 1}, {13, 1844675}}, {{14, 1}, {13, 10}}},
      {"millions of the smallest coins", 2 * 1000000 * kCoin, {{14, 1}, {0, 200000000000000LL}},
       {{14, 1}, {0, 100000000000000LL}}},
      {"too few of the smallest coins", 2 * 1000000 * kCoin, {{14, 1}, {0, 4000000000000LL}}, {},
       perror::ERROR_NOT_ENOUGH_COINS, "Last denomination reached", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ExpPick got = GetExpCoins(kCtx, c.amount, Totals(c.held));
    if (c.code == 0) {
      // A failed ASSERT leaves the test body, so the rows after it don't run; the trace above
      // tells which row it was.
      ASSERT_FALSE(got.error) << got.error->Text();
      EXPECT_EQ(got.counts, Counts(c.picked));
      continue;
    }
    // Must be fatal, since the next lines dereference the error.
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->AsCoded().Code, c.code);
    EXPECT_EQ(got.error->AsCoded().Message, c.message);
    EXPECT_EQ(got.breakIndex, c.breakIndex);
  }
}

// A worker whose breaks happen in the wallet record only, as the servers'
// exchange would leave it: the first coin of the denomination goes, ten of
// the next lower one come. The refusals are the real ones.
struct LocalBreaks : Worker {
  // Codes in the order they were broken, so tests can check both the number of breaks and their
  // sequence.
  std::vector<uint8_t> broken;
  // Starts far above the serial numbers Holding gives out, which keeps change distinct from the
  // original coins.
  uint32_t nextSn = 1000;

  perror::Result<> Break(const logger::Context& ctx, wallets::Wallet& w, uint8_t den) override {
    auto& list = w.CoinsByDenomination[den];
    // The smallest denomination has nothing below it and an empty list has no coin to give, so
    // both go to the real Break for its refusal.
    if (den == Code(0) || list.empty()) return Worker::Break(ctx, w, den);
    broken.push_back(den);
    const uint8_t lower = *brisel::GetLowerDenomination(den);
    list.erase(list.begin());
    // The count and the list describe the same coins, so each change to one is matched in the
    // other. Ten coins of the next lower denomination keep the wallet's total value unchanged.
    --w.Denominations[den];
    for (int k = 0; k < 10; ++k) w.CoinsByDenomination[lower].push_back(brisel::NewFromData(6, lower, nextSn++, ""));
    w.Denominations[lower] += 10;
    return {};
  }
};

class PickingTest : public ::testing::Test {
 protected:
  // A fatal failure here makes googletest skip the test body, so no test runs without its wallet.
  void SetUp() override {
    ASSERT_TRUE(wallets::Init(kCtx));
    ASSERT_TRUE(wallets::CreateWallet(kCtx, "W", "", ""));
  }
  // The wallet record holding `held` coins, serial numbers from 1 in order.
  static wallets::Wallet Holding(const Held& held) {
    wallets::Wallet w;
    w.Name = "W";
    w.Denominations = Totals(held);
    // Indexing alone creates the empty list, so denominations that aren't held have an entry too.
    for (uint8_t c : config::AllDenominations) w.CoinsByDenomination[c];
    // The map is walked by rising index, whatever order the test wrote. With {{8, 1}, {7, 5}, {6,
    // 100}} the 0.01 coins get 1 to 100, the 0.1 coins 101 to 105 and the 1-coin 106.
    uint32_t sn = 1;
    for (const auto& [i, n] : held) {
      for (int64_t k = 0; k < n; ++k) w.CoinsByDenomination[Code(i)].push_back(brisel::NewFromData(6, Code(i), sn++, ""));
    }
    return w;
  }
  // Holds just the denominations present, so an exact comparison also rejects stray ones.
  static std::map<uint8_t, int> Tally(const std::vector<brisel::Brisel>& coins) {
    std::map<uint8_t, int> t;
    for (const auto& c : coins) ++t[c.Denomination];
    return t;
  }
  static uint64_t Sum(const std::vector<brisel::Brisel>& coins) { return brisel::GetTotalAmount(coins); }

  // Constructed with the fixture, hence before SetUp calls wallets::Init, and anew for each test.
  testnet::TempRoot root_;
};

TEST_F(PickingTest, WorkedExamples) {
  {
    SCOPED_TRACE("2.35");
    wallets::Wallet w = Holding({{8, 1}, {7, 5}, {6, 100}});
    LocalBreaks worker;
    auto got = worker.GetCoinsToDealWith(kCtx, w, 235000000);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(Tally(*got), (std::map<uint8_t, int>{{0, 1}, {255, 5}, {254, 85}}));
    EXPECT_TRUE(worker.broken.empty());
    // Increasing denomination, within one in the wallet's order.
    EXPECT_EQ(got->front().Denomination, 254);
    EXPECT_EQ(got->front().Sn, 1u);
    // The order follows the index, not the code: code 0 is the 1-coin and comes after 254 and 255.
    EXPECT_EQ(got->back().Denomination, 0);
  }
  {
    SCOPED_TRACE("0.05 from a single 1-coin");
    wallets::Wallet w = Holding({{8, 1}});
    LocalBreaks worker;
    auto got = worker.GetCoinsToDealWith(kCtx, w, 5000000);
    ASSERT_TRUE(got) << got.error().Text();
    // The 1-coin becomes ten 0.1 coins, still too coarse for 0.05, so one of those is broken into
    // ten 0.01 coins.
    EXPECT_EQ(worker.broken, (std::vector<uint8_t>{0, 255}));
    EXPECT_EQ(Tally(*got), (std::map<uint8_t, int>{{254, 5}}));
    EXPECT_EQ(w.Denominations[255], 9);
    // Still ten although five were picked: picking removes nothing from the record, only a break
    // changes it.
    EXPECT_EQ(w.Denominations[254], 10);
    EXPECT_EQ(w.Denominations[0], 0);
  }
  {
    SCOPED_TRACE("12.5 from one 10-coin and three 1-coins");
    wallets::Wallet w = Holding({{9, 1}, {8, 3}});
    LocalBreaks worker;
    auto got = worker.GetCoinsToDealWith(kCtx, w, 1250000000);
    ASSERT_TRUE(got) << got.error().Text();
    // One break is enough, as its ten 0.1 coins cover the five missing tenths.
    EXPECT_EQ(worker.broken, (std::vector<uint8_t>{0}));
    EXPECT_EQ(Tally(*got), (std::map<uint8_t, int>{{1, 1}, {0, 2}, {255, 5}}));
    EXPECT_EQ(Sum(*got), 1250000000u);
  }
}

// Each break moves one index down and leaves nine of its ten coins behind. After the fourteenth
// the smallest coins exist, yet the call has used up its attempts and reports failure.
TEST_F(PickingTest, TheSmallestUnitFromTheLargestCoinTakesFourteenBreaks) {
  wallets::Wallet w = Holding({{14, 1}});
  LocalBreaks worker;
  auto got = worker.GetCoinsToDealWith(kCtx, w, 1);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().AsCoded().Code, perror::ERROR_FAILED_TO_PICK_COINS);
  EXPECT_EQ(got.error().AsCoded().Message, "Failed to pick coins after several attempts");
  ASSERT_EQ(worker.broken.size(), 14u);
  for (int k = 0; k < 14; ++k) EXPECT_EQ(worker.broken[k], Code(14 - k)) << k;
  EXPECT_EQ(w.Denominations[Code(0)], 10);
  for (int i = 1; i <= 13; ++i) EXPECT_EQ(w.Denominations[Code(i)], 9) << i;
  EXPECT_EQ(w.Denominations[Code(14)], 0);

  // The change stays made: the same amount now needs no break.
  auto again = worker.GetCoinsToDealWith(kCtx, w, 1);
  ASSERT_TRUE(again) << again.error().Text();
  // The count covers both calls, so an unchanged 14 means the second one broke nothing.
  EXPECT_EQ(worker.broken.size(), 14u);
  ASSERT_EQ(again->size(), 1u);
  EXPECT_EQ(again->front().Denomination, Code(0));
}

TEST_F(PickingTest, AShortfallNothingCanCoverEndsWithoutAServer) {
  // No server list at all: the break of the smallest denomination is
  // refused before anything would be sent.
  wallets::Wallet w = Holding({{8, 3}, {6, 4}});
  Worker worker = New(nullptr);
  auto got = worker.GetCoinsToDealWith(kCtx, w, 5 * kCoin);
  ASSERT_FALSE(got);
  // The wallet holds 3.04 against 5. The caller sees the failed break, not the
  // ERROR_NOT_ENOUGH_COINS that GetExpCoins gives for such a shortfall.
  EXPECT_EQ(got.error().AsCoded().Code, perror::ERROR_FAILED_TO_BREAK_COIN);
  EXPECT_EQ(got.error().AsCoded().Message, "Failed to break coin");
  EXPECT_EQ(w.Denominations[0], 3);
}

TEST_F(PickingTest, AmountsTheDenominationsCannotWriteAreRefused) {
  // A hundred of the largest coin are worth 10^16 units, so kAmountLimit itself is not refused for
  // want of coins.
  wallets::Wallet w = Holding({{14, 100}});
  LocalBreaks worker;
  for (uint64_t amount : {kAmountLimit, kAmountLimit + 1, UINT64_MAX}) {
    auto got = worker.GetCoinsToDealWith(kCtx, w, amount);
    ASSERT_FALSE(got) << amount;
    EXPECT_EQ(got.error().AsCoded().Code, perror::ERROR_VALIDATE);
  }
  // The refusal has to come before any break, or the wallet would be changed for an amount that
  // can't be paid.
  EXPECT_TRUE(worker.broken.empty());
  // Zero is a valid amount and gives an empty list, not an error.
  auto zero = worker.GetCoinsToDealWith(kCtx, w, 0);
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero->empty());
}

TEST_F(PickingTest, TheEncryptionCoinGoesOnlyWhenAllOfItsDenominationIsNeeded) {
  wallets::Wallet w = Holding({{8, 3}});
  // Names the coin by denomination code 0 and serial number 1, the first in the list. A pick of
  // two must therefore pass over it and take 2 and 3.
  ASSERT_TRUE(w.SaveCachedEncryption(kCtx, 0, 1));
  LocalBreaks worker;
  auto two = worker.GetCoinsToDealWith(kCtx, w, 2 * kCoin);
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].Sn, 2u);
  EXPECT_EQ((*two)[1].Sn, 3u);

  auto three = worker.GetCoinsToDealWith(kCtx, w, 3 * kCoin);
  ASSERT_TRUE(three);
  ASSERT_EQ(three->size(), 3u);
  // Once all three are needed the coin is no longer held back, and it keeps its place at the
  // front.
  EXPECT_EQ((*three)[0].Sn, 1u);

  // Without a cache the list's order alone decides.
  ASSERT_TRUE(w.SaveCachedEncryption(kCtx, 0, 99));
  auto plain = worker.GetCoinsToDealWith(kCtx, w, 2 * kCoin);
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)[0].Sn, 1u);
  EXPECT_EQ((*plain)[1].Sn, 2u);
}

TEST_F(PickingTest, PickedCoinsAreCopies) {
  wallets::Wallet w = Holding({{8, 2}});
  LocalBreaks worker;
  auto got = worker.GetCoinsToDealWith(kCtx, w, kCoin);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  (*got)[0].Sn = 777;
  // The picked coin was the first in this list, so a shared object would show 777 here.
  EXPECT_EQ(w.CoinsByDenomination[0][0].Sn, 1u);
}

}  // namespace
}  // namespace bd::worker
