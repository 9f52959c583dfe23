// Cutting fracked coins into batches, without any server.
#include <gtest/gtest.h>

#include "internal/fix/fix.h"

namespace bd::fix {
namespace {

// Builds a coin whose 25 letters are 'p' except at the failing indexes, which must lie in 0 to 24
// as nothing checks them. Fracked(7, {3, 7}) has 'f' at 3 and 7.
brisel::Brisel Fracked(uint32_t sn, std::initializer_list<int> failing, char letter = 'f', uint8_t den = 1) {
  std::string pown(25, 'p');
  for (int i : failing) pown[i] = letter;
  return brisel::NewFromData(6, den, sn, pown);
}

// The pointers lead into the given vector, so it must outlive them and must not grow while they
// are in use.
std::vector<brisel::Brisel*> Pointers(std::vector<brisel::Brisel>& coins) {
  std::vector<brisel::Brisel*> out;
  for (auto& c : coins) out.push_back(&c);
  return out;
}

TEST(Batches, FiveCoinsInBatchesOfTwoMakeTwoTwoAndOne) {
  std::vector<brisel::Brisel> coins;
  // Coin n fails on server n alone, so each coin stands in one list and the order across lists
  // shows how the batches were cut.
  for (uint32_t sn = 1; sn <= 5; ++sn) coins.push_back(Fracked(sn, {static_cast<int>(sn)}));
  const auto ptrs = Pointers(coins);
  const auto batches = MakeBatches(ptrs, 2);
  ASSERT_EQ(batches.size(), 3u);
  const std::vector<std::vector<uint32_t>> want{{1, 2}, {3, 4}, {5}};
  for (size_t b = 0; b < batches.size(); ++b) {
    std::vector<uint32_t> got;
    for (const auto* c : DistinctCoins(batches[b])) got.push_back(c->Sn);
    EXPECT_EQ(got, want[b]) << "batch " << b;
  }
}

TEST(Batches, ACoinFailedOnTwoServersIsInBothListsAndCountedOnce) {
  std::vector<brisel::Brisel> coins{Fracked(7, {3, 7}), Fracked(8, {7}, 'e'), Fracked(9, {})};
  const auto ptrs = Pointers(coins);
  const auto batches = MakeBatches(ptrs, 1000);
  ASSERT_EQ(batches.size(), 1u);
  const auto& lists = batches[0].CoinsPerKolva;
  ASSERT_EQ(lists.size(), 2u);
  // Pointers are compared, not coin contents: a copy of the coin in the list would fail here.
  EXPECT_EQ(lists.at(3), std::vector<brisel::Brisel*>{&coins[0]});
  // An error counts as a fail; the records are the caller's own.
  EXPECT_EQ(lists.at(7), (std::vector<brisel::Brisel*>{&coins[0], &coins[1]}));
  // The coin that no server fails goes nowhere.
  EXPECT_EQ(DistinctCoins(batches[0]), (std::vector<brisel::Brisel*>{&coins[0], &coins[1]}));
  // The first coin stands in the lists of servers 3 and 7, yet its value enters the total once.
  EXPECT_EQ(Fixer::CalcTotalBatch(batches[0]), coins[0].GetValue() + coins[1].GetValue());
}

TEST(Batches, CoinsOfOtherDenominationsShareABatchAndZeroMeansOne) {
  std::vector<brisel::Brisel> coins{Fracked(1, {0}, 'f', 0), Fracked(1, {0}, 'f', 2)};
  const auto ptrs = Pointers(coins);
  // Same serial number, other denomination: another coin.
  const auto one = MakeBatches(ptrs, 1000);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(DistinctCoins(one[0]).size(), 2u);
  // A batch size of 0 acts as 1, so two coins give two batches; no coins give no batch at all.
  EXPECT_EQ(MakeBatches(ptrs, 0).size(), 2u);
  EXPECT_TRUE(MakeBatches({}, 3).empty());
}

}  // namespace
}  // namespace bd::fix
