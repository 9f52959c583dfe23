/*
 * Checks the text helpers for collection names, tags, hex, base64 and line splitting against fixed
 * inputs. The tests share no state, so their order does not matter. Hex and base64 are each
 * checked both ways: encoded bytes must decode to the same bytes, and malformed text must come
 * back as an error value, not as partly decoded bytes.
 */
#include <gtest/gtest.h>

#include "internal/perror/codes.h"
#include "internal/utils/utils.h"

namespace bd::utils {
namespace {

Bytes ToBytesForTest(std::string_view s) { return Bytes(s.begin(), s.end()); }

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
  // An odd length, a non-hex digit in either half of a pair, a leading space and a 0x prefix are
  // all refused with the same code.
  for (const char* bad : {"abc", "0g", "g0", " 00", "0x00"}) {
    auto r = HexDecode(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().CodeOr(0), perror::ERROR_DECODE_HEX) << bad;
  }
}

TEST(Base64, RoundTripOfEveryTailLengthAndStrictDecoding) {
  EXPECT_EQ(EncodeBase64(Bytes{}), "");
  EXPECT_EQ(EncodeBase64(ToBytesForTest("f")), "Zg==");
  EXPECT_EQ(EncodeBase64(ToBytesForTest("fo")), "Zm8=");
  EXPECT_EQ(EncodeBase64(ToBytesForTest("foo")), "Zm9v");
  EXPECT_EQ(EncodeBase64(ToBytesForTest("foobar")), "Zm9vYmFy");
  // These two bytes reach both + and /, which tells the standard alphabet from the URL-safe one.
  EXPECT_EQ(EncodeBase64(Bytes{0xfb, 0xff}), "+/8=");
  Bytes all(256);
  for (int i = 0; i < 256; i++) all[i] = static_cast<uint8_t>(i);
  for (size_t n = 0; n <= all.size(); n += 1) {
    const Bytes part(all.begin(), all.begin() + static_cast<long>(n));
    EXPECT_EQ(DecodeBase64(EncodeBase64(part)).value(), part) << n;
  }
  struct Bad {
    const char* text;
    const char* error;
  };
  // The reported offset is zero-based and counts from the start of the whole text, not of its
  // group of four. In the last case two full groups take bytes 0 to 7, so the lone = after Zg is
  // byte 10.
  for (const Bad& b : {Bad{"Zg=", "illegal base64 data at input byte 2"}, Bad{"Z===", "illegal base64 data at input byte 1"},
                       Bad{"Zg==Zg==", "illegal base64 data at input byte 2"}, Bad{"Zm9*", "illegal base64 data at input byte 3"},
                       Bad{"Zm 9", "illegal base64 data at input byte 2"},
                       Bad{"Zm9vZm9*Zm9v", "illegal base64 data at input byte 7"},
                       Bad{"Zm9vZm9vZg=", "illegal base64 data at input byte 10"}}) {
    auto r = DecodeBase64(b.text);
    ASSERT_FALSE(r.has_value()) << b.text;
    EXPECT_EQ(r.error().Text(), b.error) << b.text;
  }
}

TEST(SplitLines, LineEndsAndTheLimit) {
  const Lines lines = SplitLines("a\r\nb\n\r\nlast", 10);
  EXPECT_FALSE(lines.TooLong);
  EXPECT_EQ(lines.Text, (std::vector<std::string_view>{"a", "b", "", "last"}));
  // The limit counts the bytes before the LF, a CR among them.
  EXPECT_EQ(SplitLines("12345\n", 5).Text.size(), 1u);
  // 1234 and its CR make 5 bytes against a limit of 4. Splitting stops there: the lines before it
  // are kept, and the one after it is not returned.
  const Lines cr = SplitLines("ok\n1234\r\nafter\n", 4);
  EXPECT_TRUE(cr.TooLong);
  EXPECT_EQ(cr.Text, (std::vector<std::string_view>{"ok"}));
  EXPECT_TRUE(SplitLines("123456", 5).TooLong);
  EXPECT_TRUE(SplitLines("", 5).Text.empty());
}

}  // namespace
}  // namespace bd::utils
