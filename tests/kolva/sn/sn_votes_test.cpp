/*
 * Checks how the servers' answers about serial numbers are read and counted, without any network.
 * SnVotes keeps a mask of servers for each number, filled from range or bitmap records, and
 * derives counts and agreed lists from it; SnBitmaps keeps the servers' bitmaps and walks them
 * number by number. The helpers build the records byte by byte. Reading stops at the first bad
 * record and keeps what came before it, and limits bound what the servers can make the reader
 * store.
 */
#include "internal/kolva/sn_votes.h"
#include "internal/kolva/sn_bitmaps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <utility>
#include <vector>

#include "tests/support/issuer.h"
#include "tests/support/log_context.h"
#include "tests/support/sn_fixtures.h"

namespace bd::kolva {
namespace {

using ::bd::testlog::kCtx;
using Bytes = std::vector<uint8_t>;
using Sns = std::vector<uint32_t>;

constexpr size_t kDen0 = 8;  // index of code 0 in AllDenominations
constexpr size_t kDen1 = 9;

// Appends the value with its high byte first. The shift counter is signed because the loop ends
// when it falls from 0 to -8; an unsigned one would wrap and never end.
void Put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

// One range record as the tables give it.
Bytes RangeRecord(uint8_t den, std::vector<std::pair<uint32_t, uint32_t>> ranges, Sns singles) {
  // Both counts are single bytes, so at most 255 ranges and 255 single numbers fit; more would be
  // cut without notice. One range and one single number make 3 + 8 + 4 = 15 bytes.
  Bytes b{den, static_cast<uint8_t>(ranges.size()), static_cast<uint8_t>(singles.size())};
  for (auto [first, last] : ranges) {
    Put32(b, first);
    Put32(b, last);
  }
  for (uint32_t sn : singles) Put32(b, sn);
  return b;
}

// The length counts bytes, not numbers. Bit b of byte n stands for serial number 8n + b, so 0x81
// in byte 2 names 16 and 23.
Bytes BitmapRecord(uint8_t den, Bytes bitmap) {
  Bytes b{den};
  Put32(b, static_cast<uint32_t>(bitmap.size()));
  b.insert(b.end(), bitmap.begin(), bitmap.end());
  return b;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Drops the server masks and keeps the numbers. A map is ordered by key, so the expected lists in
// the tables must be written in ascending order.
Sns Keys(const std::map<uint32_t, uint32_t>& m) {
  Sns out;
  for (const auto& [sn, mask] : m) out.push_back(sn);
  return out;
}

// The position is the code read as a signed byte, plus 8: 248 is -8 and comes first, 255 is -1 and
// lands at 7, and 6 lands at 14. Codes 7 and 247 lie just outside and have no position.
TEST(SnVotes, DenominationIndexFollowsAllDenominations) {
  EXPECT_EQ(DenominationIndex(248), 0u);
  EXPECT_EQ(DenominationIndex(255), 7u);
  EXPECT_EQ(DenominationIndex(0), kDen0);
  EXPECT_EQ(DenominationIndex(6), 14u);
  EXPECT_FALSE(DenominationIndex(7));
  EXPECT_FALSE(DenominationIndex(247));
}

// Ties the test servers' own encoder to the fixed table, so tests that go through those servers
// read the same format as the ones here.
TEST(SnVotes, TheTestServersWriteOffersAsTheTablesGiveThem) {
  const Bytes written = testnet::OfferRecords({{0, {7, 100, 101, 102, 103, 104}}});
  EXPECT_EQ(written, Bytes(testnet::fixtures::kOfferRange100To104And7.begin(),
                           testnet::fixtures::kOfferRange100To104And7.end()));
}

TEST(SnVotes, RangeRecordsTable) {
  struct Case {
    const char* name;
    Bytes body;
    RecordsRead read;
    Sns den0;  // the numbers counted for denomination 0
    Sns den1;
  };
  // Fewer bytes than the 3-byte record header are a short tail, while a whole header that promises
  // more than follows is malformed. The ranges at the top of the 32-bit space guard against
  // wrapping: a 32-bit counter would pass 4294967295 and start again at 0, and the size of the
  // full range, 4294967296, would become 0 and slip under the limit.
  const Case cases[] = {
      {"fixture: range 100..104 and single 7 are six numbers",
       Bytes(testnet::fixtures::kOfferRange100To104And7.begin(), testnet::fixtures::kOfferRange100To104And7.end()),
       RecordsRead::Whole,
       {7, 100, 101, 102, 103, 104},
       {}},
      {"range 100..102 and single 200",
       RangeRecord(0, {{100, 102}}, {200}),
       RecordsRead::Whole,
       {100, 101, 102, 200},
       {}},
      {"a range whose last is below its first names nothing",
       RangeRecord(0, {{9, 5}}, {1}),
       RecordsRead::Whole,
       {1},
       {}},
      {"a range ending at 4294967295 ends",
       RangeRecord(1, {{4294967294u, 4294967295u}}, {}),
       RecordsRead::Whole,
       {},
       {4294967294u, 4294967295u}},
      {"two records of two denominations",
       Join({RangeRecord(0, {}, {5}), RangeRecord(1, {{1, 2}}, {})}),
       RecordsRead::Whole,
       {5},
       {1, 2}},
      {"second record of an unknown denomination: the first counts",
       Join({RangeRecord(0, {}, {5}), RangeRecord(7, {}, {6})}),
       RecordsRead::Malformed,
       {5},
       {}},
      {"record cut short: the records before it count",
       Join({RangeRecord(1, {}, {3}), Bytes{0x00, 0x00, 0x02, 0, 0}}),
       RecordsRead::Malformed,
       {},
       {3}},
      {"two bytes left after a record",
       Join({RangeRecord(0, {}, {5}), Bytes{0x01, 0x00}}),
       RecordsRead::ShortTail,
       {5},
       {}},
      {"an empty body", {}, RecordsRead::Whole, {}, {}},
      {"a range of 2^32 numbers is refused before it is counted",
       RangeRecord(0, {{0, 4294967295u}}, {}),
       RecordsRead::Malformed,
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object per case, since votes and what a server has used of its limits carry over from
    // call to call.
    SnVotes votes;
    EXPECT_EQ(votes.AddRangeRecords(kCtx, 3, c.body), c.read);
    EXPECT_EQ(Keys(votes.Servers()[kDen0]), c.den0);
    EXPECT_EQ(Keys(votes.Servers()[kDen1]), c.den1);
    // The mask holds the bit of the server whose answer was read, here server 3, so its value is
    // 8.
    for (const auto& [sn, mask] : votes.Servers()[kDen0]) EXPECT_EQ(mask, 1u << 3) << sn;
  }
}

TEST(SnVotes, BitmapRecordsTable) {
  struct Case {
    const char* name;
    Bytes body;
    RecordsRead read;
    Sns den0;
    Sns den1;
  };
  Bytes huge{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};  // claims 2^32-1 bytes, holds one
  // A bitmap record has a 5-byte header, one byte of denomination and four of length, so four
  // bytes left over are a short tail, not a cut record.
  const Case cases[] = {
      {"byte 2 = 0x81: 16 and 23", BitmapRecord(0, {0x00, 0x00, 0x81}), RecordsRead::Whole, {16, 23}, {}},
      {"bit 0 of byte 0 is serial number 0", BitmapRecord(0, {0x01}), RecordsRead::Whole, {0}, {}},
      {"two records of the same length, two denominations",
       Join({BitmapRecord(0, {0x02}), BitmapRecord(1, {0x04})}),
       RecordsRead::Whole,
       {1},
       {2}},
      {"an empty bitmap", BitmapRecord(0, {}), RecordsRead::Whole, {}, {}},
      {"unknown denomination after a record",
       Join({BitmapRecord(0, {0x02}), BitmapRecord(200, {0x01})}),
       RecordsRead::Malformed,
       {1},
       {}},
      {"a bitmap longer than the body is refused, nothing allocated", huge, RecordsRead::Malformed, {}, {}},
      {"four bytes left", Join({BitmapRecord(1, {0x01}), Bytes{0, 0, 0, 0}}), RecordsRead::ShortTail, {}, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SnVotes votes;
    EXPECT_EQ(votes.AddBitmapRecords(kCtx, 0, c.body), c.read);
    EXPECT_EQ(Keys(votes.Servers()[kDen0]), c.den0);
    EXPECT_EQ(Keys(votes.Servers()[kDen1]), c.den1);
  }
}

TEST(SnVotes, ThirteenVotesAgreeTwelveDoNot) {
  SnVotes votes;
  // 100 from servers 0..12 (13), 101 from servers 0..11 (12), 102 from all.
  for (int i = 0; i < 25; ++i) {
    Sns singles{102};
    if (i < 13) singles.push_back(100);
    if (i < 12) singles.push_back(101);
    ASSERT_EQ(votes.AddRangeRecords(kCtx, i, RangeRecord(0, {}, singles)), RecordsRead::Whole);
  }
  // The threshold is inclusive: 13 votes are enough. The servers named 102 before 100, so the
  // ascending order comes from the table and not from the answers.
  const SnLists agreed = votes.Agreed(kCtx, 13);
  EXPECT_EQ(agreed[kDen0], (Sns{100, 102})) << "ascending, 12 votes dropped";
  const SnCounterMaps counters = votes.Counters();
  EXPECT_EQ(counters[kDen0].at(100), 13);
  EXPECT_EQ(counters[kDen0].at(101), 12);
  EXPECT_EQ(counters[kDen0].at(102), 25);
  // A vote is one bit per server. Servers 0 to 11 give 4095, whose 12 set bits are the count of 12
  // above.
  EXPECT_EQ(votes.Servers()[kDen0].at(101), (1u << 12) - 1) << "bits of servers 0..11";
}

TEST(SnVotes, AServerNamingANumberTwiceVotesOnce) {
  SnVotes votes;
  // A single server repeating a number thirteen times must not make it agreed.
  Sns repeated(13, 42);
  // Number 42 is named 15 times: once inside the range 40 to 44, 13 times singly and once in a
  // second record. Setting the same server's bit again changes nothing, so it stays at one vote.
  ASSERT_EQ(votes.AddRangeRecords(kCtx, 5, Join({RangeRecord(0, {{40, 44}}, repeated), RangeRecord(0, {}, {42})})),
            RecordsRead::Whole);
  EXPECT_EQ(votes.Counters()[kDen0].at(42), 1);
  EXPECT_TRUE(votes.Agreed(kCtx, 13)[kDen0].empty());
}

TEST(SnVotes, OneAnswerCannotCountBeyondItsLimit) {
  SnVotes votes({.perAnswer = 10, .total = 100});
  // Within the limit in one record, then one number more in the next.
  ASSERT_EQ(votes.AddRangeRecords(kCtx, 0, RangeRecord(0, {{1, 10}}, {})), RecordsRead::Whole);
  // The allowance of 10 runs across calls for the same server: 10 are used already, and this
  // number would be the eleventh. The record is refused as a whole, so nothing of it is stored.
  EXPECT_EQ(votes.AddRangeRecords(kCtx, 0, RangeRecord(1, {}, {1})), RecordsRead::Malformed);
  EXPECT_TRUE(votes.Servers()[kDen1].empty());
  // Another server is not crowded out by the first one's answer.
  EXPECT_EQ(votes.AddRangeRecords(kCtx, 1, RangeRecord(0, {{1, 10}}, {})), RecordsRead::Whole);
  EXPECT_EQ(votes.Counters()[kDen0].at(10), 2);
  // A bitmap is charged by its set bits.
  EXPECT_EQ(votes.AddBitmapRecords(kCtx, 2, BitmapRecord(0, {0xFF, 0x07})), RecordsRead::Malformed);
  EXPECT_EQ(votes.AddBitmapRecords(kCtx, 3, BitmapRecord(0, {0xFF, 0x03})), RecordsRead::Whole);
}

TEST(SnVotes, DisjointAnswersStopAtTheTotalLimit) {
  // The total bounds the distinct numbers kept for all servers together. Servers 0 and 1 fill it
  // with 10 each; server 2 is far below its own limit, so only the total can refuse it.
  SnVotes votes({.perAnswer = 10, .total = 20});
  EXPECT_EQ(votes.AddRangeRecords(kCtx, 0, RangeRecord(0, {{1, 10}}, {})), RecordsRead::Whole);
  EXPECT_EQ(votes.AddRangeRecords(kCtx, 1, RangeRecord(0, {{11, 20}}, {})), RecordsRead::Whole);
  // Agreeing with what is counted would add nothing, but a record is judged
  // by what it could add.
  EXPECT_EQ(votes.AddRangeRecords(kCtx, 2, RangeRecord(0, {}, {1})), RecordsRead::Malformed);
  EXPECT_EQ(votes.Servers()[kDen0].size(), 20u);
}

TEST(SnVotes, AgreeingAnswersFitTheDefaultLimitsAndAHugeRangeIsRefusedAtOnce) {
  SnVotes votes;
  // A steady clock is not moved by changes to the system time, so the measured span cannot jump.
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 25; ++i) {
    // All servers name the same 1000 numbers, so 25000 votes need only 1000 entries.
    ASSERT_EQ(votes.AddRangeRecords(kCtx, i, RangeRecord(0, {{1, 1000}}, {})), RecordsRead::Whole);
  }
  EXPECT_EQ(votes.AddRangeRecords(kCtx, 0, RangeRecord(1, {{0, 4294967295u}}, {})), RecordsRead::Malformed);
  // Walking the four billion numbers of the range would take far longer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  EXPECT_EQ(votes.Agreed(kCtx, 13)[kDen0].size(), 1000u);
}

// The servers' bitmaps kept as they come, walked number by number.
std::vector<std::pair<uint32_t, uint32_t>> Walk(const SnBitmaps& maps, size_t den) {
  // Collects the pairs in the order in which they are visited, so comparing the result also checks
  // that the walk is ascending.
  std::vector<std::pair<uint32_t, uint32_t>> got;
  maps.ForEach(den, [&](uint32_t sn, uint32_t mask) { got.emplace_back(sn, mask); });
  return got;
}

TEST(SnBitmaps, TheServersOfEachNumberAscending) {
  SnBitmaps maps;
  EXPECT_EQ(maps.AddRecords(kCtx, 0, BitmapRecord(0, {0x00, 0x00, 0x81})), RecordsRead::Whole);
  // Two records of one denomination add up; another denomination stands apart.
  EXPECT_EQ(maps.AddRecords(kCtx, 24, Join({BitmapRecord(0, {0x01}), BitmapRecord(0, {0x00, 0x00, 0x01}),
                                           BitmapRecord(1, {0x02})})),
            RecordsRead::Whole);
  // The top bit of byte 8 is number 8 x 8 + 7 = 71. This bitmap is longer than the others, so the
  // walk has to go on past the end of the shorter ones.
  EXPECT_EQ(maps.AddRecords(kCtx, 3, BitmapRecord(0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80})),
            RecordsRead::Whole);
  using Got = std::vector<std::pair<uint32_t, uint32_t>>;
  EXPECT_EQ(Walk(maps, kDen0), (Got{{0, 1u << 24}, {16, 1u | 1u << 24}, {23, 1u}, {71, 1u << 3}}));
  EXPECT_EQ(Walk(maps, kDen1), (Got{{1, 1u << 24}}));
  // Numbers are counted once however many servers hold them: 16 is held by two, yet 0, 16, 23 and
  // 71 make four.
  EXPECT_EQ(maps.Count(kDen0), 4u);
  // This 0 is a position, which belongs to denomination code 248, not to code 0.
  EXPECT_EQ(maps.Count(0), 0u);
}

TEST(SnBitmaps, AServerStopsAtItsLimitAndKeepsWhatCameBefore) {
  SnBitmaps maps(SnBitmapLimits{.perServerBytes = 2});
  // The limit applies to the bytes kept, not to those received. The first record takes both bytes,
  // the second is merged into the first of them and costs nothing, and the third would need a new
  // byte for another denomination.
  EXPECT_EQ(maps.AddRecords(kCtx, 5, Join({BitmapRecord(0, {0x01, 0x02}), BitmapRecord(0, {0x04}),
                                          BitmapRecord(1, {0x01})})),
            RecordsRead::Malformed);
  using Got = std::vector<std::pair<uint32_t, uint32_t>>;
  // Bit 1 of byte 1 is number 8 + 1 = 9, and the merged 0x04 adds number 2.
  EXPECT_EQ(Walk(maps, kDen0), (Got{{0, 1u << 5}, {2, 1u << 5}, {9, 1u << 5}}));
  EXPECT_TRUE(Walk(maps, kDen1).empty());
  // Another server has a limit of its own.
  EXPECT_EQ(maps.AddRecords(kCtx, 6, BitmapRecord(1, {0x00, 0x01})), RecordsRead::Whole);
  EXPECT_EQ(Walk(maps, kDen1), (Got{{8, 1u << 6}}));
}

}  // namespace
}  // namespace bd::kolva
