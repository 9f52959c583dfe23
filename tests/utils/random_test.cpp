/*
 * Tests the random helpers by the shape of their output, by how they fail and by how evenly they
 * pick symbols. Tests that need a fixed or failing source swap it through SetRandomSourceForTest;
 * that source is shared state, so the fixture puts the real one back after each test. The
 * GenerateRandomNumber tests install no source and need no fixture.
 */
#include <array>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "internal/perror/codes.h"
#include "internal/utils/utils.h"

namespace bd::utils {
namespace {

// Restores the real source whatever the test did.
class RandomSource : public ::testing::Test {
 protected:
  void TearDown() override { SetRandomSourceForTest(nullptr); }
  static void FailSource() {
    SetRandomSourceForTest([](std::span<uint8_t>) { return false; });
  }
};

using SecureRandom = RandomSource;

bool IsLowerHex(std::string_view s) {
  // An empty string passes too, so callers check the length separately.
  return s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

TEST_F(SecureRandom, ShapesOfTheDraws) {
  const std::string hex = GenerateHex(16).value();
  EXPECT_EQ(hex.size(), 32u);
  EXPECT_TRUE(IsLowerHex(hex)) << hex;
  EXPECT_NE(hex, GenerateHex(16).value());
  EXPECT_EQ(GenerateHex(0).value(), "");
  EXPECT_EQ(GenerateRandomBytes(33).value().size(), 33u);
  EXPECT_EQ(GenerateReceiptID().value().size(), 32u);
  EXPECT_EQ(GeneratePG().size(), 32u);
  EXPECT_EQ(GenerateRandomString(0).value(), "");
}

TEST_F(SecureRandom, UuidIsVersionFourInCanonicalForm) {
  const std::string id = GenerateUUID().value();
  ASSERT_EQ(id.size(), 36u) << id;
  for (size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[dash], '-') << id;
  std::string digits = id;
  std::erase(digits, '-');
  EXPECT_TRUE(IsLowerHex(digits)) << id;
  // In a UUID, the digit at index 14 is the version, and the one at index 19 holds the variant
  // bits 10xx, which leaves 8, 9, a or b.
  EXPECT_EQ(id[14], '4') << id;
  EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
  EXPECT_NE(id, GenerateUUID().value());
}

TEST_F(SecureRandom, AFailingSourceFailsEveryDrawWith4156) {
  FailSource();
  auto hex = GenerateHex(4);
  ASSERT_FALSE(hex.has_value());
  // Stops the test before the pointer from AsProgramError() is dereferenced below.
  ASSERT_TRUE(hex.error().IsProgramError());
  EXPECT_EQ(hex.error().AsProgramError()->Code, perror::ERROR_GENERATE_RANDOM);
  EXPECT_TRUE(hex.error().AsProgramError()->Message.starts_with("Failed to generate random string ")) << hex.error().Text();
  EXPECT_EQ(GenerateRandomBytes(4).error().CodeOr(0), perror::ERROR_GENERATE_RANDOM);
  EXPECT_EQ(GenerateRandomString(4).error().CodeOr(0), perror::ERROR_GENERATE_RANDOM);
  EXPECT_EQ(GenerateUUID().error().CodeOr(0), perror::ERROR_GENERATE_RANDOM);
  EXPECT_EQ(GenerateReceiptID().error().CodeOr(0), perror::ERROR_GENERATE_RANDOM);
  // GeneratePG returns a plain string with no error to inspect, so failure shows as an empty one.
  EXPECT_EQ(GeneratePG(), "");
}

constexpr std::string_view kAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";

TEST_F(SecureRandom, CodesUseOnlyTheAlphabet) {
  const std::string code = GenerateRandomString(4000).value();
  ASSERT_EQ(code.size(), 4000u);
  EXPECT_EQ(code.find_first_not_of(kAlphabet), std::string::npos);
  // 4000 draws from 31 symbols: every symbol appears (missing one has odds
  // far below 1e-50).
  EXPECT_EQ(std::set<char>(code.begin(), code.end()).size(), kAlphabet.size());
}

// Every byte value once: a modulo would favour the first 8 symbols (9 hits
// against 8); drawing again above 247 gives each symbol exactly 8.
TEST_F(SecureRandom, CodesHaveNoModuloBias) {
  // The counter lives in the mutable lambda, so the sequence continues across calls however many
  // bytes each one asks for.
  SetRandomSourceForTest([next = 0](std::span<uint8_t> out) mutable {
    for (auto& b : out) b = static_cast<uint8_t>(next++ % 256);
    return true;
  });
  // 248 is 8 * 31: bytes 0 to 247 are just enough to fill the code, with each symbol hit equally
  // often.
  const std::string code = GenerateRandomString(248).value();
  std::array<int, 256> counts{};
  for (char c : code) counts[static_cast<uint8_t>(c)]++;
  for (char c : kAlphabet) EXPECT_EQ(counts[static_cast<uint8_t>(c)], 8) << c;
}

TEST(GenerateRandomNumber, StaysInItsRange) {
  std::set<int64_t> seen;
  for (int i = 0; i < 2000; i++) {
    const int64_t n = GenerateRandomNumber(-3, 4);
    ASSERT_GE(n, -3);
    ASSERT_LT(n, 4);
    seen.insert(n);
  }
  // The upper bound is excluded, which leaves the seven values -3 to 3.
  EXPECT_EQ(seen.size(), 7u);
  // The width of this range, 2^64 - 1, does not fit in a signed 64-bit integer.
  const int64_t wide = GenerateRandomNumber(INT64_MIN, INT64_MAX);
  EXPECT_LT(wide, INT64_MAX);
}

TEST(GenerateRandomNumber, EqualOrReversedBoundsGiveTheMinimum) {
  EXPECT_EQ(GenerateRandomNumber(5, 5), 5);
  EXPECT_EQ(GenerateRandomNumber(9, 2), 9);
  EXPECT_EQ(GenerateRandomNumber(5, 6), 5);
}

}  // namespace
}  // namespace bd::utils
