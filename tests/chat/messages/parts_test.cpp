/*
 * Checks that a message split into 25 parts, a grid of five by five, can be put back together even
 * when some parts are lost. SplitMessageBitByBitNew spreads the padded bits over 16 data parts and
 * adds nine XOR parities; AssembleMessageNew takes that list, fills lost data parts in place and
 * cuts the padding. ReferenceSplit builds the same layout from getBitPosNew one bit at a time,
 * which gives the split a second answer to agree with. Because the assembly writes into its
 * argument, tests that compare with the sent parts afterwards hand it a copy.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>

#include "internal/chat/messages/parts.h"
#include "tests/support/log_context.h"

namespace bd::chat::messages {
namespace {

using ::bd::testlog::kCtx;

// Random bytes whose last one is not zero, so that the assembly gives all
// of them back.
Bytes Text(size_t n, uint32_t seed) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto& v : b) v = static_cast<uint8_t>(gen());
  if (!b.empty()) b.back() |= 1;
  return b;
}

// The split as the bit placement defines it, one bit at a time.
Chunks ReferenceSplit(const Bytes& message) {
  Bytes padded = message;
  // Padding is 1 to 16 bytes, never none: 3 bytes grow to 16, and 16 grow to 32. An empty message
  // still makes one block.
  padded.resize(message.size() + 16 - message.size() % 16, 0);
  Chunks parts(kParts, Bytes(padded.size() / 16, 0));
  for (size_t k = 0; k < padded.size() * 8; ++k) {
    if (!((padded[k / 8] >> (k % 8)) & 1)) continue;
    const BitPos pos = getBitPosNew(k);
    parts[pos.Part][pos.Byte] |= static_cast<uint8_t>(1u << pos.Bit);
  }
  auto x = [&](int a, int b, int c, int d) {
    Bytes out(parts[a].size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = parts[a][i] ^ parts[b][i] ^ parts[c][i] ^ parts[d][i];
    return out;
  };
  // Parts 0 to 3 are the parities of the columns below them, parts 9, 14, 19 and 24 those of their
  // rows, and part 4 that of the anti-diagonal 8, 12, 16, 20. All are computed from data parts
  // alone, so the order of these three steps does not matter.
  for (int c = 0; c < 4; ++c) parts[c] = x(c + 5, c + 10, c + 15, c + 20);
  for (int r = 1; r < 5; ++r) parts[5 * r + 4] = x(5 * r, 5 * r + 1, 5 * r + 2, 5 * r + 3);
  parts[4] = x(8, 12, 16, 20);
  return parts;
}

// Sixteen padded bytes give parts of one byte. The four set bits land in data parts 5 (0x03), 6
// (0x02) and 16 (0x01); the rest are parities, such as part 1 = 0x02 ^ 0x01 = 0x03 and part 9 =
// 0x03 ^ 0x02 = 0x01.
TEST(Parts, WorkedExample) {
  const Chunks parts = SplitMessageBitByBitNew(Bytes{0x01, 0x02, 0x03});
  ASSERT_EQ(parts.size(), 25u);
  const std::map<int, uint8_t> set{{0, 0x03}, {1, 0x03}, {4, 0x01}, {5, 0x03}, {6, 0x02},
                                   {9, 0x01}, {16, 0x01}, {19, 0x01}};
  for (int i = 0; i < kParts; ++i) {
    const uint8_t want = set.contains(i) ? set.at(i) : 0;
    EXPECT_EQ(parts[i], Bytes{want}) << "part " << i;
  }
  Chunks received = parts;
  EXPECT_EQ(AssembleMessageNew(kCtx, received).value(), (Bytes{0x01, 0x02, 0x03}));
}

TEST(Parts, BlockwiseSplitAndAssemblyPlaceEveryBitAsDefined) {
  // The sizes sit around the 16-byte block edge, where the amount of padding jumps from 1 byte to
  // 16.
  for (size_t n : {0u, 1u, 15u, 16u, 17u, 100u, 255u, 256u, 1000u}) {
    const Bytes message = Text(n, static_cast<uint32_t>(n));
    const Chunks parts = SplitMessageBitByBitNew(message);
    EXPECT_EQ(parts, ReferenceSplit(message)) << n;
    // The assembly puts bit b of byte j of Dd back at getBufferPosNew.
    Bytes buffer(parts[5].size() * 16, 0);
    for (int d = 0; d < kDataParts; ++d) {
      for (size_t j = 0; j < parts[5].size(); ++j) {
        for (int b = 0; b < 8; ++b) {
          if (!((parts[DataPartIndex(d)][j] >> b) & 1)) continue;
          const size_t k = getBufferPosNew(d, j, b);
          buffer[k / 8] |= static_cast<uint8_t>(1u << (k % 8));
        }
      }
    }
    // Padding is at least one byte, so this shortens the buffer to the text and never extends it.
    buffer.resize(n);
    EXPECT_EQ(buffer, message) << n;
    Chunks received = parts;
    EXPECT_EQ(AssembleMessageNew(kCtx, received).value(), message) << n;
  }
  for (size_t k = 0; k < 4096; ++k) {
    const BitPos pos = getBitPosNew(k);
    int data = -1;
    // getBitPosNew names a part by its place in the grid, while getBufferPosNew wants the data
    // number 0 to 15, so the number is looked up here. It stays -1 if a bit were placed in a
    // parity.
    for (int i = 0; i < kDataParts; ++i) data = DataPartIndex(i) == pos.Part ? i : data;
    ASSERT_GE(data, 0) << k;
    EXPECT_EQ(getBufferPosNew(data, pos.Byte, pos.Bit), k);
  }
}

// Step n walks backwards along the line and wraps at its end: from 5 the column goes 0, 20, 15,
// 10, and from 8 the anti-diagonal goes 4, 20, 16, 12. The base itself is not among the four
// results.
TEST(Parts, NeighboursAreTheOtherCellsOfTheLine) {
  struct Case {
    int base;
    int (*fn)(int, int);
    std::vector<int> want;
  };
  const std::vector<Case> cases{
      {5, GetVerticalIdx, {0, 20, 15, 10}},   {23, GetVerticalIdx, {18, 13, 8, 3}},
      {5, GetHorizontalIdx, {9, 8, 7, 6}},    {13, GetHorizontalIdx, {12, 11, 10, 14}},
      {8, GetDiagonalIdx, {4, 20, 16, 12}},   {20, GetDiagonalIdx, {16, 12, 8, 4}},
      {12, GetDiagonalIdx, {8, 4, 20, 16}},
  };
  for (const auto& c : cases) {
    std::vector<int> got;
    for (int n = 1; n <= 4; ++n) got.push_back(c.fn(c.base, n));
    EXPECT_EQ(got, c.want) << c.base;
  }
}

struct Missing {
  const char* name;
  Bytes message;
  std::set<int> missing;
  std::string error;  // empty: the message comes back
};

class MissingParts : public ::testing::TestWithParam<Missing> {};

TEST_P(MissingParts, ComeBackOrNameTheFirstLostDataPart) {
  const Missing& c = GetParam();
  const Chunks sent = SplitMessageBitByBitNew(c.message);
  Chunks received = sent;
  // An empty chunk is how a lost part is marked; the list keeps its 25 places.
  for (int i : c.missing) received[i].clear();
  auto got = AssembleMessageNew(kCtx, received);
  if (!c.error.empty()) {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().CodeOr(0), 4100);
    EXPECT_EQ(got.error().AsProgramError()->Message, c.error);
    return;
  }
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, c.message);
  // Every data part is back in the caller's list; parities stay missing.
  for (int i = 0; i < kParts; ++i) {
    const bool data = i >= 5 && i % 5 != 4;
    EXPECT_EQ(received[i], data || !c.missing.contains(i) ? sent[i] : Bytes{}) << i;
  }
}

const Bytes kExample{0x01, 0x02, 0x03};

std::vector<Missing> MissingCases() {
  // A line of five cells can give back one lost cell. With 5, 6, 7, 8 and 10 gone, columns 1 to 3
  // return 6, 7 and 8, row 2 returns 10, and then 5 has a full line again. With 5, 6, 0 and 1
  // gone, row 1 and both columns lack two cells, so nothing can start.
  std::vector<Missing> cases{
      {"thirty_two_bytes_get_a_whole_block_of_padding", Text(32, 7), {}, ""},
      {"all_nine_parities", kExample, {0, 1, 2, 3, 4, 9, 14, 19, 24}, ""},
      {"a_row_and_a_column_rebuilt_in_turn", kExample, {5, 6, 7, 8, 10}, ""},
      {"data_and_its_column_parity_from_the_row", kExample, {5, 0}, ""},
      {"part_8_from_the_anti_diagonal", kExample, {8, 3, 9}, ""},
      {"part_20_from_the_anti_diagonal", Text(40, 3), {20, 0, 24}, ""},
      {"eight_data_parts_one_per_pass", Text(100, 9), {5, 6, 7, 8, 10, 12, 15, 20}, ""},
      {"two_columns_and_their_parities",
       kExample,
       {5, 6, 0, 1},
       "Chunk for K5 is missing. We failed to recover it from the checksums"},
      {"nine_data_parts_only_15_comes_back",
       Text(64, 5),
       {5, 6, 7, 8, 10, 11, 12, 13, 15},
       "Chunk for K5 is missing. We failed to recover it from the checksums"},
      {"a_parity_that_a_rebuild_needs",
       kExample,
       {12, 2, 14, 4},
       "Chunk for K12 is missing. We failed to recover it from the checksums"},
  };
  // Losing any single part must be harmless. These cases have an empty name, and the suite's name
  // function builds a distinct one from the part's number.
  for (int i = 0; i < kParts; ++i) {
    cases.push_back({"", kExample, {i}, ""});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, MissingParts, ::testing::ValuesIn(MissingCases()),
                         [](const ::testing::TestParamInfo<Missing>& info) {
                           if (*info.param.name) return std::string(info.param.name);
                           return "example_without_part_" + std::to_string(*info.param.missing.begin());
                         });

TEST(Parts, ThirtyTwoBytesMakePartsOfThreeBytes) {
  const Chunks parts = SplitMessageBitByBitNew(Text(32, 11));
  for (const auto& p : parts) EXPECT_EQ(p.size(), 3u);
}

TEST(Parts, WrongCountsAndSizesFail) {
  const Chunks parts = SplitMessageBitByBitNew(Text(40, 1));
  for (size_t count : {24u, 26u, 0u}) {
    Chunks wrong = parts;
    // The extra chunk has the right length, so with 26 parts the count is the one thing wrong.
    wrong.resize(count, parts[0]);
    auto got = AssembleMessageNew(kCtx, wrong);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().AsProgramError()->Code, 4100);
    EXPECT_EQ(got.error().AsProgramError()->Message,
              "Can't put the message together. Invalid number of message chunks. The number of chunks must be 25");
  }
  Chunks longer = parts;
  longer[11].push_back(0);
  auto got = AssembleMessageNew(kCtx, longer);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().AsProgramError()->Message,
            "Can't put the message together. Some chunks are of a different size. All chunks must be the same size");
  // A parity part of another length only fails the rebuild that needs it.
  Chunks parity = parts;
  parity[0].push_back(0);
  // Part 5 lies in column 0, whose parity now has a wrong length, and in row 1, which is intact.
  parity[5].clear();
  auto rebuilt = AssembleMessageNew(kCtx, parity);
  ASSERT_TRUE(rebuilt) << rebuilt.error().Text();
  EXPECT_EQ(parity[5], parts[5]) << "from its row";
}

TEST(Parts, TrailingZerosOfTheTextAreCutWithThePadding) {
  // Two zero bytes at the end and 14 of padding: all sixteen are cut.
  Bytes message{1, 2, 0, 0};
  // Four bytes get 12 of padding, so the buffer ends in 14 zeros and all of them are cut, which
  // leaves {1, 2}.
  Chunks parts = SplitMessageBitByBitNew(message);
  EXPECT_EQ(AssembleMessageNew(kCtx, parts).value(), (Bytes{1, 2}));
  // A multiple of 16 gets 16 zeros of padding: the text's own zeros stay.
  Bytes whole(16, 0);
  // With the padding the buffer ends in 31 zeros, yet 16 bytes come back: the cut stops after one
  // block's worth.
  whole[0] = 9;
  parts = SplitMessageBitByBitNew(whole);
  EXPECT_EQ(AssembleMessageNew(kCtx, parts).value(), whole);
}

}  // namespace
}  // namespace bd::chat::messages
