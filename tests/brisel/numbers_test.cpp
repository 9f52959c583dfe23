/*
 * Checks the 16-byte number and the list of 25 of them that coins are made of. Text converts to a
 * number only when it is exactly 32 hex digits, and back to lower case. The list allocates storage
 * lazily, and the tests pin that an empty list still reads, compares and writes like one full of
 * zeros.
 */
#include "internal/brisel/numbers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bd::brisel {
namespace {

// Sixteen consecutive byte values starting at from, wrapping past 255.
Number Counting(uint8_t from) {
  Number n;
  for (size_t i = 0; i < n.size(); ++i) n[i] = static_cast<uint8_t>(from + i);
  return n;
}

TEST(NumberText, ThirtyTwoHexDigitsOfEitherCaseAreANumber) {
  EXPECT_EQ(NumberFromHex("000102030405060708090a0b0c0d0e0f"), Counting(0));
  EXPECT_EQ(NumberFromHex("F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF"), Counting(0xF0));
  EXPECT_EQ(NumberFromHex("f0F1f2F3f4F5f6F7f8F9fAfBfCfDfEfF"), Counting(0xF0));
  EXPECT_EQ(NumberHex(Counting(0xF0)), "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
}

TEST(NumberText, AnyOtherTextIsNoNumber) {
  // The even lengths 30 and 34 catch a check for whole bytes alone, and the last text has 32
  // characters but starts with 16 NUL bytes, so length alone must not pass it.
  for (const std::string& bad : {std::string(), std::string(30, 'a'), std::string(31, 'a'), std::string(33, 'a'),
                                std::string(34, 'a'), "zz" + std::string(30, 'a'), std::string("not hex"),
                                std::string(31, 'a') + "g", std::string(31, '0') + " ", std::string(16, '\0') +
                                std::string(16, '0')}) {
    EXPECT_FALSE(NumberFromHex(bad)) << bad;
  }
}

TEST(NumberList, HoldsNoStorageUntilANumberOtherThanZeroIsSet) {
  NumberList l;
  EXPECT_FALSE(l.Stored());
  for (const Number& n : l) EXPECT_EQ(n, kZeroNumber);
  l.Set(3, kZeroNumber);
  EXPECT_FALSE(l.Stored());
  l.Set(3, Counting(1));
  EXPECT_TRUE(l.Stored());
  EXPECT_EQ(l[3], Counting(1));
  // Storing one number gives room for all 25, and the untouched ones must read as zero.
  EXPECT_EQ(l[2], kZeroNumber);
  EXPECT_EQ(l[24], kZeroNumber);
}

TEST(NumberList, CopiesAreIndependentAndCompareByValue) {
  NumberList a;
  a.Set(0, Counting(7));
  NumberList b = a;
  b.Set(0, Counting(9));
  EXPECT_EQ(a[0], Counting(7));
  EXPECT_NE(a, b);
  b.Set(0, Counting(7));
  EXPECT_EQ(a, b);

  // A list of zeros equals one that holds nothing.
  NumberList zeros;
  // Assigning a whole array stores it even when it is all zeros, so equality has to compare values
  // and not the presence of storage.
  zeros.Assign(NumberList::Array{});
  EXPECT_TRUE(zeros.Stored());
  EXPECT_EQ(zeros, NumberList{});

  // Assigning a list without storage drops the storage.
  b = NumberList{};
  EXPECT_FALSE(b.Stored());
  EXPECT_EQ(b[0], kZeroNumber);
}

TEST(NumberList, ReadsAndWritesTheFourHundredBytesOfAFileRecord) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 25; ++i) {
    const Number n = Counting(static_cast<uint8_t>(16 * i));
    bytes.insert(bytes.end(), n.begin(), n.end());
  }
  ASSERT_EQ(bytes.size(), NumberList::kBytes);
  NumberList l;
  l.Assign(bytes);
  EXPECT_EQ(l[0], Counting(0));
  EXPECT_EQ(l[24], Counting(static_cast<uint8_t>(16 * 24)));
  // The leading 0xEE shows that AppendTo adds behind existing bytes instead of replacing them.
  std::vector<uint8_t> out{0xEE};
  l.AppendTo(out);
  EXPECT_EQ(out.size(), 1 + NumberList::kBytes);
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 1, out.end()), bytes);

  std::vector<uint8_t> zeros;
  // A list without storage still writes its full 25 * 16 = 400 bytes, which keeps the record
  // length fixed.
  NumberList{}.AppendTo(zeros);
  EXPECT_EQ(zeros, std::vector<uint8_t>(NumberList::kBytes, 0));
}

}  // namespace
}  // namespace bd::brisel
