/*
 * Joins four-byte quarters of known order into keys and compares what Quarters, UsableKey,
 * BuildKeyParts and SecretOf make of them with the same fixtures. The usual key is C, A, D, B, so
 * a missing sort, or one in the wrong place, shows up. The last two tests call DrawSecureKey, with
 * the real random source and with one that fails.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/chat/invite/invite.h"
#include "internal/utils/utils.h"
#include "tests/chat/invite/key_fixtures.h"

// The key of an invitation: its quarters, whether the accepting side can
// rebuild it, the parts the servers get and the secret both sides derive.
namespace bd::chat::invite {
namespace {

using namespace fixtures;

TEST(InviteKey, QuartersAreTheKeyInFourSlices) {
  const auto quarters = Quarters(KeyOf({kC, kA, kD, kB}));
  EXPECT_EQ(quarters, (std::vector<Part>{kC, kA, kD, kB}));
}

// D, A, B, D has its equal quarters at the two ends, which a comparison of neighbours alone would
// miss.
TEST(InviteKey, UsableOnlyWithFourDistinctNonZeroQuarters) {
  const struct {
    const char* name;
    Key key;
    bool usable;
  } cases[] = {
      {"distinct", KeyOf({kC, kA, kD, kB}), true},
      {"zero bytes inside non-zero quarters", KeyOf({{0, 0, 0, 1}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}), true},
      {"first quarter zero", KeyOf({kZero, kA, kB, kC}), false},
      {"last quarter zero", KeyOf({kA, kB, kC, kZero}), false},
      {"all zero", Key{}, false},
      {"first two equal", KeyOf({kA, kA, kB, kC}), false},
      {"first and last equal", KeyOf({kD, kA, kB, kD}), false},
      {"all equal", KeyOf({kB, kB, kB, kB}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(UsableKey(c.key), c.usable) << c.name;
}

TEST(InviteKey, PartsAreSortedWithTheZeroPartFirstAndEachQuarterSixTimes) {
  const auto parts = BuildKeyParts(KeyOf({kC, kA, kD, kB}));
  EXPECT_EQ(parts[0], kZero);
  // Server 0 has the zero part, so the runs of six start at 1: A up to 6, B up to 12, C up to 18,
  // D up to 24. A signed byte comparison would put D, which begins with 0x80, before A.
  for (int i = 1; i < 25; ++i) {
    const Part& want = i <= 6 ? kA : i <= 12 ? kB : i <= 18 ? kC : kD;
    EXPECT_EQ(parts[i], want) << "server " << i;
  }
  // The secret's quarters are the parts of servers 6, 12, 18 and 24.
  EXPECT_EQ(SecretOf({parts[6], parts[12], parts[18], parts[24]}), SecretOf(Quarters(KeyOf({kC, kA, kD, kB}))));
}

TEST(InviteKey, SecretIsTheSortedQuartersInLowercaseHexWhateverTheirOrder) {
  const std::string& want = kSecretABCD;
  EXPECT_EQ(SecretOf(Quarters(KeyOf({kC, kA, kD, kB}))), want);
  EXPECT_EQ(SecretOf({kD, kC, kB, kA}), want);
  EXPECT_EQ(SecretOf({kA, kB, kC, kD}), want);
}

TEST(InviteKey, SecureDrawsDiffer) {
  auto first = DrawSecureKey();
  auto second = DrawSecureKey();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
}

TEST(InviteKey, SecureDrawFailsWithTheSource) {
  utils::SetRandomSourceForTest([](std::span<uint8_t>) { return false; });
  auto key = DrawSecureKey();
  // The source must be back before the assertion, which leaves the test when it fails.
  utils::SetRandomSourceForTest(nullptr);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().CodeOr(0), perror::ERROR_GENERATE_RANDOM);
}

}  // namespace
}  // namespace bd::chat::invite
