/*
 * Checks how amounts of coins, held as doubles, become whole units of 10^-8 coin, and which
 * amounts are refused. Conversion and ValidAmount run over the same inputs, because one must
 * refuse exactly what the other cannot convert. The lower bound is a separate rule that leaves
 * zero and non-amounts to others, and the JSON reader is tested last.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "internal/api/amount.h"

namespace bd::api {
namespace {

TEST(Amount, CoinsBecomeTheNearestUnit) {
  struct Case {
    double coins;
    std::optional<uint64_t> units;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {0.29, 29000000},  // 0.29 x 10^8 lies just below 29000000 in binary
      {1.15, 115000000},
      {0.00000001, 1},
      {0.000000004, 0},
      {0.000000006, 1},
      {0, 0},
      {9999999.99999999, 999999999999999},
      {1e7, std::nullopt},  // 10^15 units: no denominations for it
      {1e300, std::nullopt},
      {-0.00000001, std::nullopt},
      {-1, std::nullopt},
      {inf, std::nullopt},
      {-inf, std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.coins);
    EXPECT_EQ(ToUnits(c.coins), c.units);
    // ValidAmount returns the error, so a value here means refusal. 0.000000004 rounds to 0 units
    // and still passes, as the lower bound is not its concern.
    EXPECT_EQ(ValidAmount(c.coins).has_value(), !c.units.has_value());
  }
}

TEST(Amount, TheLowerBoundOfAnExport) {
  EXPECT_FALSE(AtLeastOneUnit(0.00000001));
  EXPECT_FALSE(AtLeastOneUnit(0));  // left to the rule that requires it
  // This is 0.9 of a unit and would round up to 1, so the bound must look at the coins before
  // rounding.
  auto below = AtLeastOneUnit(0.000000009);
  ASSERT_TRUE(below);
  EXPECT_EQ(below->message, "must be no less than 1e-08");
}

TEST(Amount, EveryNumberBelowOneUnitIsBelowTheBound) {
  const double inf = std::numeric_limits<double>::infinity();
  for (double below : {-1.0, -0.00000001, -1e300, 0.000000009, 1e-300, -1e-300}) {
    SCOPED_TRACE(below);
    auto r = AtLeastOneUnit(below);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->message, "must be no less than 1e-08");
  }
  // What is not a number of coins at all keeps its own refusal.
  for (double other : {inf, -inf, std::nan(""), 1e300}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(AtLeastOneUnit(other));
    auto r = ValidAmount(other);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->message, "must be a valid amount");
  }
}

TEST(Amount, OnlyNumbersAreRead) {
  double v = 3;
  EXPECT_TRUE(ReadAmount(nlohmann::json::parse(R"({"amount": 1.5})"), "amount", v));
  EXPECT_EQ(v, 1.5);
  // A missing key is no error and leaves the variable alone, so 1.5 from the previous read must
  // survive.
  EXPECT_TRUE(ReadAmount(nlohmann::json::parse(R"({"other": 2})"), "amount", v));
  EXPECT_EQ(v, 1.5);
  EXPECT_FALSE(ReadAmount(nlohmann::json::parse(R"({"amount": "2"})"), "amount", v));
}

}  // namespace
}  // namespace bd::api
