#include <gtest/gtest.h>

#include "internal/perror/codes.h"
#include "internal/utils/utils.h"

namespace bd::utils {
namespace {

TEST(IsCollection, AtSignFirstAndAHyphenAnywhere) {
  EXPECT_TRUE(IsCollection("@art-2024"));
  EXPECT_TRUE(IsCollection("@-"));
  EXPECT_FALSE(IsCollection("art-2024"));
  EXPECT_FALSE(IsCollection("@art"));
  EXPECT_FALSE(IsCollection("x@a-b"));
  EXPECT_FALSE(IsCollection(""));
}

TEST(FixTag, SlashDotAndBackslashBecomeHyphens) {
  EXPECT_EQ(FixTag("a/b.c\\d"), "a-b-c-d");
  EXPECT_EQ(FixTag("../x"), "---x");
  EXPECT_EQ(FixTag("plain tag"), "plain tag");
}

TEST(Hex, RoundTripAndStrictDecoding) {
  const Bytes all = [] {
    Bytes b(256);
    for (int i = 0; i < 256; i++) b[i] = static_cast<uint8_t>(i);
    return b;
  }();
  const std::string hex = HexEncode(all);
  EXPECT_EQ(hex.substr(0, 8), "00010203");
  EXPECT_EQ(hex.substr(hex.size() - 4), "feff");
  EXPECT_EQ(HexDecode(hex).value(), all);
  EXPECT_EQ(HexDecode("ABcd").value(), (Bytes{0xab, 0xcd}));
  EXPECT_TRUE(HexDecode("").value().empty());
  for (const char* bad : {"abc", "0g", "g0", " 00", "0x00"}) {
    auto r = HexDecode(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().CodeOr(0), perror::ERROR_DECODE_HEX) << bad;
  }
}

}  // namespace
}  // namespace bd::utils
