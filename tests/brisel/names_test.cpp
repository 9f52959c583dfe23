/*
 * Checks the text names of coins in both directions: names made from a coin's denomination,
 * statuses, serial number, price and group, and coins or denominations read back from such names.
 * An internal name has nine fields separated by dots, which is why a missing field or an extra dot
 * makes the parsers refuse it. An export name is shorter, with a tag in place of the "extra" field
 * and neither price nor group, so it cannot be parsed as an internal one.
 */
#include <gtest/gtest.h>

#include "internal/brisel/brisel.h"
#include "internal/config/config.h"

namespace bd::brisel {
namespace {

// One status letter for each of the 25 servers, all passed; the parser refuses a string of 24.
const std::string kP25(25, 'p');

// A denomination code with its expected spelling. Codes 0 to 6 stand for 10 to that power, and
// codes from 248 up for 10 to the power code - 256: 254 gives -2, so 0.01, spelled "0" and
// "01_000_000".
struct Spelled {
  uint8_t code;
  const char* whole;
  const char* frac;
};

TEST(Names, SpellingAndRoundTripOfEveryDenomination) {
  const std::vector<Spelled> table{
      {0, "1", "00_000_000"},        {1, "10", "00_000_000"},     {2, "100", "00_000_000"},
      {3, "1_000", "00_000_000"},    {4, "10_000", "00_000_000"}, {5, "100_000", "00_000_000"},
      {6, "1_000_000", "00_000_000"}, {248, "0", "00_000_001"},   {249, "0", "00_000_010"},
      {250, "0", "00_000_100"},      {251, "0", "00_001_000"},    {252, "0", "00_010_000"},
      {253, "0", "00_100_000"},      {254, "0", "01_000_000"},    {255, "0", "10_000_000"},
  };
  for (const auto& s : table) {
    Brisel b = NewFromData(6, s.code, 42, kP25);
    auto [whole, frac] = b.GetWholeSat();
    EXPECT_EQ(whole, s.whole) << int(s.code);
    EXPECT_EQ(frac, s.frac) << int(s.code);
    const std::string name = b.GetIntName();
    // The two dots before "bin" enclose an empty group. The field must stay even when empty, or
    // the name would have eight fields.
    EXPECT_EQ(name, std::string(s.whole) + "." + s.frac + ".BTC." + kP25 + ".42.extra.0..bin");
    auto code = GetDenominationFromIntName(name);
    ASSERT_TRUE(code) << name;
    EXPECT_EQ(*code, s.code);
  }
  // Code 7 is no denomination and is spelled as zero instead of failing; the parser refuses that
  // spelling, as the next error test shows.
  auto [whole, frac] = NewFromData(6, 7, 1, "").GetWholeSat();
  EXPECT_EQ(whole, "0");
  EXPECT_EQ(frac, "00_000_000");
}

TEST(Names, InternalNameUsesCurrentStatusesPriceAndGroup) {
  Brisel b = NewFromData(6, 253, 77, kP25);
  EXPECT_EQ(b.GetIntName(), "0.00_100_000.BTC." + kP25 + ".77.extra.0..bin");
  b.SetDetectStatus(0, config::KOLVA_STATUS_FAIL);  // PownString stays, the name follows the statuses
  b.Price = -5;
  b.GroupName = "grp";
  // Server 0 failed, so the first letter turns to f while the other 24 stay p.
  EXPECT_EQ(b.GetIntName(), "0.00_100_000.BTC.f" + std::string(24, 'p') + ".77.extra.-5.grp.bin");
  EXPECT_EQ(b.GetExportName("backup"), "0.00_100_000.BTC.f" + std::string(24, 'p') + ".77.backup.bin");
}

TEST(Names, DenominationParserErrors) {
  // Everything after the unit, so that each entry below varies the amount or unit of an otherwise
  // complete name.
  const std::string nine = "." + kP25 + ".1.extra.0..bin";
  // Each message is the listed text followed by the full name. The amounts refused are zero, one
  // with both parts set, and a whole part that is no power of ten; the last two entries have seven
  // and ten fields.
  const std::vector<std::pair<std::string, std::string>> table{
      {"0.00_000_000.BTC" + nine, "Failed to parse satoshi for name "},
      {"1.00_000_001.BTC" + nine, "Failed to parse the whole and satoshi for name "},
      {"2.00_000_000.BTC" + nine, "Failed to parse the whole for name "},
      {"1.00_000_000.ETH" + nine, "Incorrect format "},
      {"1.00_000_000.btc" + nine, "Incorrect format "},
      {NewFromData(6, 0, 1, kP25).GetExportName("zipped"), "Failed to parse name "},
      {"1.00_000_000.BTC" + nine + ".x", "Failed to parse name "},
  };
  for (const auto& [name, why] : table) {
    auto r = GetDenominationFromIntName(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().CodeOr(0), perror::ERROR_INVALID_DENOMINATION);
    EXPECT_EQ(r.error().AsProgramError()->Message, why + name);
  }
}

TEST(Names, CoinFromInternalName) {
  std::string name = "0.01_000_000.BTC.ppppppppppppppppppppppppf.901.extra.12.team.bin";
  auto parsed = ParseIntName(name);
  ASSERT_TRUE(parsed) << parsed.error().Text();
  EXPECT_TRUE(parsed->PriceRead);
  // The name is given away here, so it has to be parsed first, and the check of OrigFilename below
  // compares with a literal instead of the moved-from string.
  const Brisel c = NewFromIntName(*parsed, std::move(name));
  EXPECT_FALSE(c.Ans.Stored()) << "a coin indexed from its name holds no numbers";
  EXPECT_FALSE(c.Pans.Stored());
  EXPECT_EQ(c.Denomination, 254);
  EXPECT_EQ(c.Sn, 901u);
  EXPECT_EQ(c.Price, 12);
  EXPECT_EQ(c.GroupName, "team");
  EXPECT_EQ(c.Statuses[24], config::KOLVA_STATUS_FAIL);
  // A single failed server among 24 passes is enough for this grade.
  EXPECT_EQ(c.GetGradeStatus(), config::COIN_STATUS_FRACKED);
  EXPECT_EQ(c.OrigFilename, "0.01_000_000.BTC.ppppppppppppppppppppppppf.901.extra.12.team.bin");
  EXPECT_EQ(c.CoinID, config::COIN_ID.load());

  // An unreadable price does not make the name invalid: it is reported through PriceRead and the
  // price is taken as 0.
  const std::string unpriced = "1.00_000_000.BTC." + kP25 + ".1.extra.x..bin";
  auto noPrice = ParseIntName(unpriced);
  ASSERT_TRUE(noPrice);
  EXPECT_FALSE(noPrice->PriceRead);
  EXPECT_EQ(noPrice->Price, 0);
  EXPECT_EQ(NewFromIntName(*noPrice, "name").Price, 0);

  // Names the index skips: serial number with a letter, 24 letters.
  EXPECT_FALSE(ParseIntName("1.00_000_000.BTC." + kP25 + ".1a.extra.0..bin"));
  EXPECT_FALSE(ParseIntName("1.00_000_000.BTC." + std::string(24, 'p') + ".1.extra.0..bin"));
  // A group holding a dot makes a name of ten fields.
  Brisel dotted = NewFromData(6, 0, 1, kP25);
  dotted.GroupName = "a.b";
  EXPECT_FALSE(ParseIntName(dotted.GetIntName()));
}

}  // namespace
}  // namespace bd::brisel
