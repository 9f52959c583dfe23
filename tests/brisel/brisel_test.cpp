/*
 * Checks that a coin record keeps its per-server statuses, its letter string, its grade, its value
 * and its two sets of sixteen-byte numbers consistent. NewFromData builds every record used here,
 * and the tests then drive one mutator and read the derived results back. The letter string is
 * stored apart from the statuses, so the two can disagree until one is set from the other. Several
 * tests pin what a failed call leaves behind, since callers go on using the record after an error.
 */
#include <fmt/printf.h>
#include <gtest/gtest.h>

#include <set>

#include "internal/brisel/brisel.h"
#include "internal/config/config.h"
#include "internal/utils/utils.h"

namespace bd::brisel {
namespace {

namespace cfg = bd::config;

// A number of sixteen equal bytes.
Number Filled(uint8_t byte) {
  Number n;
  n.fill(byte);
  return n;
}

// Statuses from a compact text: counts of pass, fail, error, no response;
// the rest untried.
StatusList Statuses(int pass, int fail, int error, int noResponse) {
  // Value initialisation makes every entry zero, the untried verdict, so slots past the four
  // counts need no loop of their own. The counts share one index and nothing here checks it, so
  // together they must not exceed the number of servers: 14, 0, 0, 11 fills slots 0 to 13 and 14
  // to 24, exactly 25.
  StatusList s{};
  int i = 0;
  for (int k = 0; k < pass; ++k) s[i++] = cfg::KOLVA_STATUS_PASS;
  for (int k = 0; k < fail; ++k) s[i++] = cfg::KOLVA_STATUS_FAIL;
  for (int k = 0; k < error; ++k) s[i++] = cfg::KOLVA_STATUS_ERROR;
  for (int k = 0; k < noResponse; ++k) s[i++] = cfg::KOLVA_STATUS_NORESPONSE;
  return s;
}

TEST(NewFromData, DefaultsOfANewCoin) {
  Brisel b = NewFromData(6, 0, 1234, "");
  EXPECT_EQ(b.CoinID, 6);
  EXPECT_EQ(b.Sn, 1234u);
  EXPECT_EQ(b.PownString, std::string(25, 'u'));
  for (int i = 0; i < kServers; ++i) {
    EXPECT_EQ(b.Statuses[i], cfg::KOLVA_STATUS_UNTRIED);
    EXPECT_EQ(b.Ans[i], kZeroNumber);
    EXPECT_EQ(b.Pans[i], kZeroNumber);
  }
  // A new coin holds no storage for numbers until one is set.
  EXPECT_FALSE(b.Ans.Stored());
  EXPECT_FALSE(b.Pans.Stored());
  EXPECT_EQ(b.GetGradeStatus(), cfg::COIN_STATUS_LIMBO);
  EXPECT_EQ(b.GetFolder(), "Unknown");
  EXPECT_EQ(b.SplitNumber, 3);
  EXPECT_EQ(b.FormatType, 9);
  EXPECT_EQ(b.EncryptionType, 0);
  EXPECT_EQ(utils::HexEncode(b.ReceiptID), "4c6976652046726565204f7220446965");
  EXPECT_EQ(b.PasswordHash, PasswordHashBytes{});
  EXPECT_EQ(b.GetValue(), 100000000u);
}

TEST(NewFromData, PownStringOfWrongLengthIsKeptButLeavesStatusesUntried) {
  Brisel b = NewFromData(6, 0, 1, std::string(24, 'p'));
  EXPECT_EQ(b.PownString, std::string(24, 'p'));
  // One letter short of 25 means that none of the letters is applied, not even the 24 valid ones.
  for (auto s : b.Statuses) EXPECT_EQ(s, cfg::KOLVA_STATUS_UNTRIED);
  EXPECT_EQ(b.GetGradeStatus(), cfg::COIN_STATUS_LIMBO);
}

TEST(NewFromData, PownStringGivesStatusesAndGrade) {
  Brisel b = NewFromData(6, 0, 1, "pppppppppppppppppppppppfe");
  // 23 passes are followed by a fail at index 23 and an error at index 24. No call to Grade is
  // needed, because building from a full string also grades the coin.
  EXPECT_EQ(b.Statuses[23], cfg::KOLVA_STATUS_FAIL);
  EXPECT_EQ(b.Statuses[24], cfg::KOLVA_STATUS_ERROR);
  EXPECT_EQ(b.GetGradeStatus(), cfg::COIN_STATUS_FRACKED);
}

struct GradeCase {
  const char* name;
  StatusList statuses;
  cfg::Grade grade;
  bool authentic;
};

class GradeTest : public ::testing::TestWithParam<GradeCase> {};

TEST_P(GradeTest, GradesByPassesAndFails) {
  Brisel b = NewFromData(6, 0, 1, "");
  // Writing the statuses directly does not touch the grade, hence the explicit Grade call before
  // the grade is read.
  b.Statuses = GetParam().statuses;
  b.Grade();
  EXPECT_EQ(b.GetGradeStatus(), GetParam().grade);
  EXPECT_EQ(b.IsAuthentic(), GetParam().authentic);
}

// Both sides of each threshold are listed. From 14 passes a coin is authentic, and a single fail
// or error among the others makes it fracked, while no response does not. Below 14 passes, 12
// fails make it counterfeit and 11 leave it in limbo. The two thresholds cannot both be met, as 14
// + 12 is more than 25 servers.
INSTANTIATE_TEST_SUITE_P(
    Table, GradeTest,
    ::testing::Values(GradeCase{"p14_n11", Statuses(14, 0, 0, 11), cfg::COIN_STATUS_AUTHENTIC, true},
                      GradeCase{"p14_e1", Statuses(14, 0, 1, 0), cfg::COIN_STATUS_FRACKED, true},
                      GradeCase{"p14_f11", Statuses(14, 11, 0, 0), cfg::COIN_STATUS_FRACKED, true},
                      GradeCase{"p13_f12", Statuses(13, 12, 0, 0), cfg::COIN_STATUS_COUNTERFEIT, false},
                      GradeCase{"p13_f11_e1", Statuses(13, 11, 1, 0), cfg::COIN_STATUS_LIMBO, false},
                      GradeCase{"p13_n12", Statuses(13, 0, 0, 12), cfg::COIN_STATUS_LIMBO, false},
                      GradeCase{"f12", Statuses(0, 12, 0, 0), cfg::COIN_STATUS_COUNTERFEIT, false},
                      GradeCase{"f11", Statuses(0, 11, 0, 0), cfg::COIN_STATUS_LIMBO, false},
                      GradeCase{"untried", Statuses(0, 0, 0, 0), cfg::COIN_STATUS_LIMBO, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Statuses, LettersAndGradeNames) {
  Brisel b = NewFromData(6, 0, 1, "");
  // The verdicts by their numbers, which the statuses keep.
  using V = cfg::Verdict;
  // Six verdicts are given and the other 19 become zero, which accounts for the 19 trailing 'u'.
  // The value 9 names no verdict and must come out as '?' instead of failing.
  b.Statuses = StatusList{V{1}, V{2}, V{3}, V{4}, V{0}, V{9}};
  EXPECT_EQ(b.GetPownString(), "pefnu?" + std::string(19, 'u'));
  b.SetPownStringFromDetectStatus();
  EXPECT_EQ(b.PownString, b.GetPownString());

  // Reading letters back: anything but p e f n is untried.
  ASSERT_TRUE(b.SetPownString("pefnuX" + std::string(19, 'p')));
  EXPECT_EQ((std::vector<V>(b.Statuses.begin(), b.Statuses.begin() + 6)),
            (std::vector<V>{V{1}, V{2}, V{3}, V{4}, V{0}, V{0}}));

  using G = cfg::Grade;
  EXPECT_EQ(GradeName(G{0}), "Unknown");
  EXPECT_EQ(GradeName(G{1}), "Authentic");
  EXPECT_EQ(GradeName(G{2}), "Fracked");
  EXPECT_EQ(GradeName(G{3}), "Counterfeit");
  EXPECT_EQ(GradeName(G{4}), "Limbo");
  EXPECT_EQ(GradeName(G{5}), "?");
}

TEST(Statuses, LogLinesPrintTheirNumbers) {
  EXPECT_EQ(fmt::sprintf("%d %d %d %d", cfg::REMOTE_RESULT_ERROR_SKIPPED, cfg::KOLVA_STATUS_NORESPONSE,
                         cfg::KOLVA_STATUS_FAIL, cfg::COIN_STATUS_LIMBO),
            "3 4 3 4");
}

TEST(Statuses, InvalidPownStringIsStoredButChangesNoStatus) {
  Brisel b = NewFromData(6, 0, 1, std::string(25, 'p'));
  // Three letters in place of 25 are refused, yet the field takes them. Afterwards PownString
  // reads "ppp" while the statuses still stand for 25 passes.
  auto r = b.SetPownString("ppp");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().CodeOr(0), perror::ERROR_INVALID_POWNSTRING);
  EXPECT_EQ(r.error().AsProgramError()->Message, "Invalid Pownstring");
  EXPECT_EQ(b.PownString, "ppp");
  for (auto s : b.Statuses) EXPECT_EQ(s, cfg::KOLVA_STATUS_PASS);
}

TEST(Denominations, ValuesOfEveryCode) {
  // The loop relies on AllDenominations running from the smallest value to the largest, each ten
  // times the one before. Code 248 is worth 1, code 255 is 10000000, code 0 follows with
  // 100000000, and code 6 ends at 100000000000000.
  uint64_t expected = 1;
  for (uint8_t code : cfg::AllDenominations) {
    EXPECT_EQ(GetBalancePartByDenominationCode(code), expected) << int(code);
    expected *= 10;
  }
  EXPECT_EQ(NewFromData(6, 6, 1, "").GetValue(), 100000000000000u);
  EXPECT_EQ(NewFromData(6, 7, 1, "").GetValue(), 0u);
  EXPECT_EQ(GetBalancePartByDenominationCode(247), 0u);
  EXPECT_EQ(GetTotalAmount({}), 0u);
  std::vector<Brisel> coins{NewFromData(6, 0, 1, ""), NewFromData(6, 255, 2, ""), NewFromData(6, 7, 3, "")};
  // 100000000 for code 0 plus 10000000 for code 255; code 7 is no denomination and adds nothing.
  EXPECT_EQ(GetTotalAmount(coins), 110000000u);
}

TEST(Denominations, LowerDenomination) {
  // Codes step down as a wrapping byte, so the one below 0 is 255.
  EXPECT_EQ(GetLowerDenomination(0).value(), 255);
  EXPECT_EQ(GetLowerDenomination(1).value(), 0);
  EXPECT_EQ(GetLowerDenomination(6).value(), 5);
  EXPECT_EQ(GetLowerDenomination(249).value(), 248);
  EXPECT_EQ(GetLowerDenomination(255).value(), 254);
  // 248 is the smallest denomination and has nothing beneath it; 7 and 247 lie just outside the
  // two ends of the valid range.
  for (uint8_t bad : {uint8_t{248}, uint8_t{7}, uint8_t{247}}) {
    auto r = GetLowerDenomination(bad);
    ASSERT_FALSE(r) << int(bad);
    EXPECT_EQ(r.error().CodeOr(0), perror::ERROR_INVALID_DENOMINATION);
    EXPECT_EQ(r.error().AsProgramError()->Message, "Invalid Denomination");
  }
}

TEST(Denominations, LegacyDenominationBySerialNumber) {
  // Both ends of each band appear, and upper bounds are inclusive: 2097152 still gives 1, 2097153
  // already gives 5. Zero and anything above 16777216 give 0.
  const std::vector<std::pair<uint32_t, int>> table{
      {0, 0},         {1, 1},          {2097152, 1},    {2097153, 5},   {4194304, 5},
      {4194305, 25},  {6291456, 25},   {6291457, 100},  {14680064, 100}, {14680065, 250},
      {16777216, 250}, {16777217, 0}, {0xFFFFFFFF, 0}};
  for (auto [sn, want] : table) EXPECT_EQ(GetLegacyDenomination(sn), want) << sn;
}

TEST(Pans, GenerateMyPansDrawsFreshNumbers) {
  Brisel b = NewFromData(6, 0, 1, "");
  ASSERT_TRUE(b.GenerateMyPans());
  // A set drops duplicates, so 25 entries mean that no two servers were given the same number.
  std::set<Number> seen;
  for (const auto& p : b.Pans) seen.insert(p);
  EXPECT_EQ(seen.size(), 25u);
}

TEST(Pans, GenerateMyPansFailsWithTheRandomSourceAndChangesNothing) {
  Brisel b = NewFromData(6, 0, 1, "");
  b.SetPan(3, Filled(0xAA));
  int calls = 0;
  // The source fails after a few numbers: no half-new proposal is kept.
  utils::SetRandomSourceForTest([&](std::span<uint8_t> buf) {
    std::fill(buf.begin(), buf.end(), 0x11);
    // Four calls succeed and the fifth fails, so some numbers have been drawn by then. Had they
    // been stored as they came, slot 0 would hold 0x11 bytes instead of zero.
    return ++calls < 5;
  });
  auto r = b.GenerateMyPans();
  // The source is reset before the ASSERT, which may leave the test early; the lambda refers to
  // the local counter and must not outlive it.
  utils::SetRandomSourceForTest(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().CodeOr(0), perror::ERROR_GENERATE_RANDOM);
  EXPECT_EQ(b.Pans[3], Filled(0xAA));
  EXPECT_EQ(b.Pans[0], kZeroNumber);
}

TEST(Pans, SetAnsToPansIfPassedCopiesOnlyPassedServers) {
  Brisel b = NewFromData(6, 0, 1, "");
  // Each server gets its own byte, 0xA0 up to 0xB8, so a number copied into the wrong slot would
  // show.
  for (int i = 0; i < kServers; ++i) b.SetPan(i, Filled(static_cast<uint8_t>(0xA0 + i)));
  b.SetDetectStatus(0, cfg::KOLVA_STATUS_PASS);
  b.SetDetectStatus(1, cfg::KOLVA_STATUS_FAIL);
  b.SetDetectStatus(2, cfg::KOLVA_STATUS_PASS);
  b.SetAnsToPansIfPassed();
  EXPECT_EQ(b.Ans[0], b.Pans[0]);
  EXPECT_EQ(b.Ans[1], kZeroNumber);
  EXPECT_EQ(b.Ans[2], b.Pans[2]);
  EXPECT_EQ(b.Ans[3], kZeroNumber);
}

TEST(Record, JsonHasOnlyThePublicFields) {
  Brisel b = NewFromData(6, 254, 77, "");
  b.SetAn(0, Filled(0xFF));
  b.SetAn(1, *NumberFromHex("000102030405060708090A0B0C0D0E0F"));
  auto j = b.Json();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"coin_id", "denomination", "sn", "ans", "pownstring"}));
  EXPECT_EQ(j["denomination"], 254);
  EXPECT_EQ(j["ans"].size(), 25u);
  EXPECT_EQ(j["ans"][0], std::string(32, 'f'));
  EXPECT_EQ(j["ans"][1], "000102030405060708090a0b0c0d0e0f") << "numbers leave as lowercase hex";
  // Servers whose number was never set still appear, as 32 zeros, which keeps the array at 25
  // entries.
  EXPECT_EQ(j["ans"][2], std::string(32, '0'));
  b.PownString.clear();
  EXPECT_FALSE(b.Json().contains("pownstring"));
}

TEST(Record, SetFolderSetsTheOriginalNameOnlyOnce) {
  Brisel b = NewFromData(6, 0, 5, std::string(25, 'p'));
  b.SetFolder("Bank");
  EXPECT_EQ(b.GetFolder(), "Bank");
  EXPECT_EQ(b.OrigFilename, b.GetIntName());
  const std::string first = b.OrigFilename;
  b.SetDetectStatus(0, cfg::KOLVA_STATUS_FAIL);
  b.SetFolder("Fracked");
  EXPECT_EQ(b.OrigFilename, first);
}

}  // namespace
}  // namespace bd::brisel
