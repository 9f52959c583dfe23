/*
 * Pins down the edge cases of the numeric helpers: rounding, balance units, digit extraction,
 * iteration counts and byte or bit handling of integers.
 */
#include <gtest/gtest.h>

#include "internal/utils/utils.h"

namespace bd::utils {
namespace {

TEST(RoundFloat, HalvesAwayFromZero) {
  EXPECT_EQ(RoundFloat(2.5, 0), 3);
  EXPECT_EQ(RoundFloat(-2.5, 0), -3);
  EXPECT_EQ(RoundFloat(0.123456789, 8), 0.12345679);
  EXPECT_EQ(RoundFloat(33.335, 2), 33.34);
  // Rounding may give negative zero, which compares equal to 0.
  EXPECT_EQ(RoundFloat(-0.004, 2), 0);
}

TEST(GetBalanceFloat, UnitsOfTenToTheMinusEight) {
  EXPECT_EQ(GetBalanceFloat(0), 0);
  EXPECT_EQ(GetBalanceFloat(1), 0.00000001);
  EXPECT_EQ(GetBalanceFloat(123456789), 1.23456789);
  EXPECT_EQ(GetBalanceFloat(100000000000000), 1000000);
}

TEST(GetDigit, OneDecimalDigit) {
  // Positions count from 1 at the units digit, so position 3 of 123456 is 4.
  EXPECT_EQ(GetDigit(123456, 3), 4);
  EXPECT_EQ(GetDigit(123456, 1), 6);
  EXPECT_EQ(GetDigit(123456, 6), 1);
  EXPECT_EQ(GetDigit(5, 2), 0);
  EXPECT_EQ(GetDigit(987654321012345, 15), 9);
  EXPECT_EQ(GetDigit(UINT64_MAX, 20), 1);  // 18446744073709551615
  // Position 21 would need a divisor of 10^20, which does not fit in 64 bits.
  EXPECT_EQ(GetDigit(UINT64_MAX, 21), 0);
}

TEST(GetTotalIterations, BatchesRoundedUpTimes25) {
  EXPECT_EQ(GetTotalIterations(1000, 1000), 25);
  // 1001 items need two batches of 1000, so 2 * 25 = 50.
  EXPECT_EQ(GetTotalIterations(1001, 1000), 50);
  EXPECT_EQ(GetTotalIterations(1, 1000), 25);
  EXPECT_EQ(GetTotalIterations(0, 1000), 0);
  EXPECT_EQ(GetTotalIterations(10, 0), 0);
  // Rounding up by first adding the batch size would overflow here.
  EXPECT_EQ(GetTotalIterations(INT64_MAX, INT64_MAX), 25);
}

TEST(SerialNumberBytes, BigEndian) {
  EXPECT_EQ(ExplodeSn(0x01020304), (std::array<uint8_t, 4>{1, 2, 3, 4}));
  const uint8_t b[] = {0xab, 0xcd, 0xef, 0x99};
  EXPECT_EQ(GetUint24(b), 0xabcdefu);
  // Fewer than three bytes give 0.
  EXPECT_EQ(GetUint24(std::span(b).first(2)), 0u);
  EXPECT_EQ(CountBits(0), 0);
  EXPECT_EQ(CountBits(0x8000000000000001ull), 2);
  EXPECT_EQ(CountBits(0x1ffffff), 25);
}

}  // namespace
}  // namespace bd::utils
