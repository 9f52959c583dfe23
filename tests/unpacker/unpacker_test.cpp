/*
 * Feeds hand-built coin data to the unpacker chain and checks the coins, or the exact error, that
 * come out. The tests go through Recognise, except for one that also calls the binary reader
 * alone, to see an error the chain replaces, and the last, which covers type detection by itself.
 * The fixtures lay out the bytes, and the tests then compare serial numbers, split numbers,
 * denominations and the numbers of single servers with what went in. Limits are lowered per test,
 * so small inputs are enough to reach them.
 */
#include "internal/unpacker/unpacker.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "internal/config/config.h"
#include "internal/unpacker/sniff.h"
#include "tests/support/log_context.h"
#include "tests/unpacker/coin_fixtures.h"

namespace bd::unpacker {
namespace {

using fixtures::Bytes;
using fixtures::Chunk;
using fixtures::Coin;
using fixtures::Member;
using fixtures::ToBytes;

using ::bd::testlog::kCtx;

// Read from the configuration at each call, so the files built here carry the id the reader
// compares with.
uint16_t CoinID() { return config::COIN_ID.load(); }

// Builds a fresh chain for each input; a test that lowers a limit passes its own Limits, the
// others run with the defaults.
perror::Result<Coins> Recognise(const Bytes& data, Limits limits = {}) {
  return NewMainUnpacker(limits).Unpack(kCtx, data);
}

// An entry whose number 3 is `bad` when one is given.
std::string JsonEntry(const std::string& sn, int denomination, size_t numbers,
                      const std::optional<std::string>& bad = std::nullopt) {
  // The serial number goes in as raw JSON, so a caller can pass a plain number, a quoted text such
  // as "12.5" or a value too large for an integer.
  std::string s = "{\"sn\":" + sn + ",\"denomination\":" + std::to_string(denomination) + ",\"an\":[";
  for (size_t i = 0; i < numbers; ++i) {
    // Index 3 counts from zero, which is why the validation messages name entry "3". The other
    // numbers are those of coin 1, whatever serial number is given.
    s += (i ? ",\"" : "\"") + (i == 3 && bad ? *bad : fixtures::Number(1, static_cast<int>(i))) + "\"";
  }
  return s + "]}";
}

// The argument may hold several entries separated by commas, or none; the coin limit test passes
// "{},{},{}".
std::string Stack(const std::string& entry) { return "{\"brisel\":[" + entry + "]}"; }

// --- JSON stacks ---

TEST(JsonStack, GivesLegacyCoinsWithTheirNumbersAsGiven) {
  // Coin gives split 3 and denomination 0 by default. The JSON text carries the 0 but no split
  // number, so the 1 and the 25 expected below can only come from the reader.
  auto a = Coin(5000000);
  auto b = Coin(17, 255);
  a.ans[0] = "ABCDEF0123456789ABCDEF0123456789";  // digits of either case
  auto coins = Recognise(ToBytes(fixtures::JsonStackText({a, b})));
  ASSERT_TRUE(coins) << coins.error().Text();
  ASSERT_EQ(coins->size(), 2u);
  const auto& c = (*coins)[0];
  EXPECT_EQ(c.Sn, 5000000u);
  EXPECT_EQ(c.SplitNumber, 1);
  EXPECT_EQ(c.Denomination, 25) << "the legacy value of the serial number, not the code given";
  EXPECT_EQ(c.CoinID, CoinID());
  EXPECT_EQ(brisel::NumberHex(c.Ans[0]), "abcdef0123456789abcdef0123456789");
  EXPECT_EQ(brisel::NumberHex(c.Ans[24]), a.ans[24]);
  // The JSON text has no proposed numbers, and the reader leaves them at zero.
  EXPECT_EQ(c.Pans[0], brisel::kZeroNumber);
  EXPECT_EQ(c.Folder, "Unknown");
  EXPECT_EQ((*coins)[1].Sn, 17u);
  EXPECT_EQ((*coins)[1].Denomination, brisel::GetLegacyDenomination(17));
}

TEST(JsonStack, MatchesKeysWithoutCaseAndIgnoresOthers) {
  std::string ans;
  for (int i = 0; i < 25; ++i) ans += (i ? ",\"" : "\"") + fixtures::Number(9, i) + "\"";
  // Holds several traps: a "brisel" list nested in "note", which is not the stack; an "sn" inside
  // "Extra", which is not the coin's; and the coin's own serial number given twice, first as "SN"
  // with 5000000, then as "sn" with 123.
  const std::string text =
      R"({"note":{"brisel":[1,2,{"x":null}]},"BRISEL":[{"Extra":[{"sn":1}],"SN":"5000000","AN":[)" + ans +
      R"(],"Denomination":3,"sn":"123"}]})";
  auto coins = Recognise(ToBytes(text));
  ASSERT_TRUE(coins) << coins.error().Text();
  ASSERT_EQ(coins->size(), 1u);
  EXPECT_EQ((*coins)[0].Sn, 123u) << "a later key of the same name wins; a text holding a number is that number";
  EXPECT_EQ(brisel::NumberHex((*coins)[0].Ans[3]), fixtures::Number(9, 3));
}

// One input that must fail, with the code and message expected of the whole chain. The name also
// becomes part of the test's name, so it must stay distinct once its blanks and signs are
// replaced.
struct ChainCase {
  const char* name;
  std::string data;
  int64_t code;
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a parameter, not the
// whole struct.
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class ChainErrors : public ::testing::TestWithParam<ChainCase> {};

// The rows draw a line between a bad stack and no stack. Denomination 7 stops the chain with its
// own code, while 300 sends the data on to the other readers. The serial number text "12.5" is
// reported like a 0, as blank, but "12a" makes the data no stack. 16777217 is one above the
// highest serial number.
TEST_P(ChainErrors, EndWithTheReadersCode) {
  const auto& c = GetParam();
  auto coins = Recognise(ToBytes(c.data));
  ASSERT_FALSE(coins) << c.name;
  const auto* e = coins.error().AsProgramError();
  // Stops here on null, as the next lines read through the pointer.
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code, c.code) << c.name;
  EXPECT_EQ(e->Message, c.message) << c.name;
}

// Comes with ERROR_UNPACK when no reader takes the data. Too many coins gives the same code, so
// the message is what tells the two apart.
const std::string kNoReader = "Failed to find the Unpacker to decode this data";

// In the order the readers report them: the JSON stack's own failures stop
// the chain; data that is no stack goes on through the binary and PNG
// readers to 4123.
INSTANTIATE_TEST_SUITE_P(
    Json, ChainErrors,
    ::testing::Values(
        ChainCase{"empty list", R"({"brisel":[]})", perror::ERROR_NO_BRISELS_IN_STACK, "Empty Stack"},
        ChainCase{"empty object", "{}", perror::ERROR_NO_BRISELS_IN_STACK, "Empty Stack"},
        ChainCase{"24 numbers", Stack(JsonEntry("10", 0, 24)), perror::ERROR_VALIDATE,
                  "Validation error. Ans: the length must be exactly 25."},
        ChainCase{"no numbers, sn 0", Stack(JsonEntry("0", 0, 0)), perror::ERROR_VALIDATE,
                  "Validation error. Ans: cannot be blank; Sn: cannot be blank."},
        ChainCase{"sn above the range", Stack(JsonEntry("16777217", 0, 25)), perror::ERROR_VALIDATE,
                  "Validation error. Sn: must be no greater than 16777216."},
        ChainCase{"negative sn", Stack(JsonEntry("-4", 0, 25)), perror::ERROR_VALIDATE,
                  "Validation error. Sn: must be no less than 1."},
        ChainCase{"sn not an integer", Stack(JsonEntry("\"12.5\"", 0, 25)), perror::ERROR_VALIDATE,
                  "Validation error. Sn: cannot be blank."},
        ChainCase{"sn overflowing", Stack(JsonEntry("99999999999999999999", 0, 25)), perror::ERROR_VALIDATE,
                  "Validation error. Sn: must be no greater than 16777216."},
        ChainCase{"a number not hex", Stack(JsonEntry("10", 0, 25, std::string(31, 'a') + "g")), perror::ERROR_VALIDATE,
                  "Validation error. Ans: (3: must be in a valid format.)."},
        ChainCase{"an empty number", Stack(JsonEntry("10", 0, 25, "")), perror::ERROR_VALIDATE,
                  "Validation error. Ans: (3: must be in a valid format.)."},
        ChainCase{"denomination 7", Stack(JsonEntry("10", 7, 25)), perror::ERROR_INVALID_DENOMINATION,
                  "Invalid denomination"},
        ChainCase{"denomination 300 is no stack", Stack(JsonEntry("10", 300, 25)), perror::ERROR_UNPACK, kNoReader},
        ChainCase{"sn text that is no number", Stack(JsonEntry("\"12a\"", 0, 25)), perror::ERROR_UNPACK, kNoReader},
        ChainCase{"trailing data", Stack(JsonEntry("10", 0, 25)) + "x", perror::ERROR_UNPACK, kNoReader},
        ChainCase{"a list, not an object", "[1,2,3]", perror::ERROR_UNPACK, kNoReader},
        ChainCase{"ten bytes of no format", "not a coin", perror::ERROR_UNPACK, kNoReader}),
    [](const auto& info) {
      // GoogleTest allows only letters, digits and underscores here: "24 numbers" becomes
      // "24_numbers". The cast matters because isalnum is undefined for negative char values.
      std::string n;
      for (char ch : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

// --- binary files and stacks ---

TEST(BinaryStack, ReadsCurrentFilesAndStacksInRecordOrder) {
  // Split 0 differs from the 1 that JSON coins get and the 2 of older files, so it shows that the
  // stored byte is used.
  auto one = Recognise(fixtures::CurrentFile(CoinID(), {Coin(77, 2, 0)}));
  ASSERT_TRUE(one) << one.error().Text();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].Sn, 77u);
  EXPECT_EQ((*one)[0].Denomination, 2);
  EXPECT_EQ((*one)[0].SplitNumber, 0) << "the stored split number";
  EXPECT_EQ(brisel::NumberHex((*one)[0].Ans[7]), fixtures::Number(77, 7));

  // Three records of 407 bytes after the 32-byte header; the third starts at byte 846.
  auto stack = Recognise(fixtures::CurrentFile(CoinID(), {Coin(1), Coin(2, 255), Coin(3, 6)}));
  ASSERT_TRUE(stack) << stack.error().Text();
  ASSERT_EQ(stack->size(), 3u);
  EXPECT_EQ((*stack)[2].Sn, 3u);
  EXPECT_EQ((*stack)[2].Denomination, 6);
  EXPECT_EQ((*stack)[1].SplitNumber, 3);
}

TEST(BinaryStack, ReadsTheWalletsOwnFilesWithProposedNumbers) {
  // 839 bytes: 807 is no multiple of 407, yet the format byte says current.
  auto c = Coin(4242, 1);
  // Salt 1 makes the proposed numbers differ from the coin's own, which use salt 0, so a reader
  // that mixed up the two sets would fail.
  c.pans = fixtures::NumbersOf(4242, 1);
  const Bytes file = fixtures::CurrentFile(CoinID(), {c});
  ASSERT_EQ(file.size(), 839u);
  auto coins = Recognise(file);
  ASSERT_TRUE(coins) << coins.error().Text();
  ASSERT_EQ(coins->size(), 1u);
  // The last proposed number fills the final 16 bytes of the file, 823 to 838.
  EXPECT_EQ(brisel::NumberHex((*coins)[0].Pans[24]), fixtures::Number(4242, 24, 1));
}

TEST(BinaryStack, ReadsOlderFilesOfManyRecords) {
  // 16777215 is the largest value that the three serial number bytes of this format can hold.
  const Bytes file = fixtures::OldFile({Coin(500), Coin(16777215)});
  ASSERT_EQ(file.size(), 32u + 2 * 416);
  auto coins = Recognise(file);
  ASSERT_TRUE(coins) << coins.error().Text();
  ASSERT_EQ(coins->size(), 2u);
  // An older record stores neither value, so 0 and 2 are set by the reader; the split 3 of the
  // fixture coins never reaches the file.
  for (const auto& c : *coins) {
    EXPECT_EQ(c.Denomination, 0);
    EXPECT_EQ(c.SplitNumber, 2);
  }
  EXPECT_EQ((*coins)[1].Sn, 16777215u);
  EXPECT_EQ(brisel::NumberHex((*coins)[1].Ans[0]), fixtures::Number(16777215, 0));
}

TEST(BinaryStack, EveryFailureIsNotMine) {
  struct Case {
    const char* name;
    Bytes data;
    std::string message;
  };
  // Five extra bytes make the body 421 long, no multiple of the 416-byte record. The next case
  // keeps that length and changes only byte 0, so the type is what gets reported.
  Bytes oldOdd = fixtures::OldFile({Coin(500)});
  oldOdd.insert(oldOdd.end(), 5, 0);
  Bytes otherType = oldOdd;
  otherType[0] = 5;
  // The sum is an int, hence the cast back to the 16 bits the header stores.
  Bytes otherCoin = fixtures::CurrentFile(static_cast<uint16_t>(CoinID() + 1), {Coin(1)});
  const std::vector<Case> cases{
      {"QX2 size", oldOdd, "No match:ProgramError: 4139, Invalid coin QX2 size"},
      {"type byte", otherType, "No match:ProgramError: 4139, Invalid coin type"},
      {"header only", Bytes(32, 9), "No match:ProgramError: 4138, Wrong size of the body/header"},
      {"coin id", otherCoin, "No match:ProgramError: 4142, Unsupported CoinID"},
  };
  for (const auto& c : cases) {
    // The reader is called by itself because the chain drops this message: the same data through
    // Recognise ends with ERROR_UNPACK, as the last check shows.
    auto coins = BinaryUnpacker{}.Unpack(kCtx, c.data);
    ASSERT_FALSE(coins) << c.name;
    EXPECT_EQ(coins.error().CodeOr(0), perror::ERROR_UNPACKER_NOT_MATCH) << c.name;
    EXPECT_EQ(coins.error().AsProgramError()->Message, c.message) << c.name;
    EXPECT_EQ(Recognise(c.data).error().CodeOr(0), perror::ERROR_UNPACK) << c.name;
  }
}

// --- PNG images ---

Bytes ChunkWith(const Bytes& stack) { return fixtures::Png({Chunk{"tMVq", stack, std::nullopt, std::nullopt}}); }

TEST(PngStack, FindsTheStackInItsChunk) {
  const Bytes json = ToBytes(fixtures::JsonStackText({Coin(11), Coin(12)}));
  auto fromJson = Recognise(ChunkWith(json));
  ASSERT_TRUE(fromJson) << fromJson.error().Text();
  EXPECT_EQ(fromJson->size(), 2u);

  // The chunk may hold a binary stack as well as a JSON one.
  auto fromBinary = Recognise(ChunkWith(fixtures::CurrentFile(CoinID(), {Coin(13, 4)})));
  ASSERT_TRUE(fromBinary) << fromBinary.error().Text();
  ASSERT_EQ(fromBinary->size(), 1u);
  EXPECT_EQ((*fromBinary)[0].Denomination, 4);

  // An empty chunk, and a chunk of another type, before the coins.
  auto later = Recognise(fixtures::Png({Chunk{"tEXt", {}, std::nullopt, std::nullopt},
                                        Chunk{"zzZz", Bytes(100, 1), 0xDEADBEEF, std::nullopt},
                                        Chunk{"tMVq", json, std::nullopt, std::nullopt}}));
  // The "zzZz" chunk carries a made-up CRC, so this also shows that a damaged chunk of another
  // type does not stop the search.
  ASSERT_TRUE(later) << later.error().Text();
  EXPECT_EQ(later->size(), 2u);
}

TEST(PngStack, Errors) {
  const Bytes json = ToBytes(fixtures::JsonStackText({Coin(11)}));
  Bytes cut = fixtures::Png({Chunk{"tMVq", json, std::nullopt, std::nullopt}});
  // IEND takes 12 bytes: length, type and CRC of 4 each, with no data. Ten more remove the coin
  // chunk's CRC and 6 bytes of its data, so its stated length runs past the end.
  cut.resize(cut.size() - 12 - 10);  // drop IEND and the end of the coin chunk
  Bytes noIhdrCrc = fixtures::Png({});
  // Byte 29 is the first of the IHDR chunk's CRC: 8 bytes of signature, 4 of length, 4 of type and
  // 13 of data come before it.
  noIhdrCrc[29] ^= 1;
  struct Case {
    const char* name;
    Bytes data;
    int64_t code;
    std::string message;
  };
  // A coin chunk that is complete but has a wrong CRC is an error of its own, while one that runs
  // past the end counts as not found. With a damaged header chunk the data is not taken for a PNG
  // at all, and the chain ends without a reader.
  const std::vector<Case> cases{
      {"wrong CRC", fixtures::Png({Chunk{"tMVq", json, 1234, std::nullopt}}), perror::ERROR_PNG_SIGNATURE,
       "Invalid PNG signature"},
      {"no coin chunk", fixtures::Png({Chunk{"tEXt", ToBytes("hello"), std::nullopt, std::nullopt}}),
       perror::ERROR_NO_BRISELS_IN_STACK, "Coin not found in the PNG file"},
      {"length beyond the end", fixtures::Png({Chunk{"tMVq", json, std::nullopt, 0x7FFFFFF0u}}),
       perror::ERROR_NO_BRISELS_IN_STACK, "Coin not found in the PNG file"},
      {"cut short", cut, perror::ERROR_NO_BRISELS_IN_STACK, "Coin not found in the PNG file"},
      {"no stack in the chunk", ChunkWith(ToBytes("neither a JSON stack nor a binary stack")), perror::ERROR_VALIDATE,
       "Invalid stack in the PNG file. ProgramError: 4139, Invalid coin type"},
      {"header chunk CRC", noIhdrCrc, perror::ERROR_UNPACK, kNoReader},
  };
  for (const auto& c : cases) {
    auto coins = Recognise(c.data);
    ASSERT_FALSE(coins) << c.name;
    EXPECT_EQ(coins.error().CodeOr(0), c.code) << c.name;
    EXPECT_EQ(coins.error().AsProgramError()->Message, c.message) << c.name;
  }
}

// --- archives ---

TEST(ZipArchive, JoinsTheMembersCoinsInArchiveOrder) {
  // Each member needs another reader, and the split numbers tell which one made the coin: 1 for
  // JSON, 3 as stored in the current file, 2 for the older file inside the image.
  const Bytes zip = fixtures::Zip({
      Member{"stack.json", ToBytes(fixtures::JsonStackText({Coin(21), Coin(22)})), true},
      Member{"coin.bin", fixtures::CurrentFile(CoinID(), {Coin(23, 5)}), false},
      Member{"image.png", ChunkWith(fixtures::OldFile({Coin(24)})), true},
  });
  auto coins = Recognise(zip);
  ASSERT_TRUE(coins) << coins.error().Text();
  ASSERT_EQ(coins->size(), 4u);
  EXPECT_EQ((*coins)[0].Sn, 21u);
  EXPECT_EQ((*coins)[1].SplitNumber, 1);
  EXPECT_EQ((*coins)[2].Sn, 23u);
  EXPECT_EQ((*coins)[2].SplitNumber, 3);
  EXPECT_EQ((*coins)[3].SplitNumber, 2);
}

TEST(ZipArchive, AnArchiveWithoutMembersHoldsNoCoins) {
  auto coins = Recognise(fixtures::Zip({}));
  // Success with an empty list, unlike an empty JSON stack, which is an error.
  ASSERT_TRUE(coins) << coins.error().Text();
  EXPECT_TRUE(coins->empty());
}

TEST(ZipArchive, OneBadMemberFailsTheArchive) {
  const Bytes coin = fixtures::CurrentFile(CoinID(), {Coin(31)});
  struct Case {
    const char* name;
    Bytes data;
    int64_t code;
    std::string message;
  };
  Bytes badCrc = fixtures::Zip({Member{"coin.bin", coin, false}});
  // A stored member's data follows a 30-byte local header and the 8 letters of "coin.bin"; this
  // flips byte 100 of the data, so the CRC recorded in the archive no longer fits.
  badCrc[30 + 8 + 100] ^= 0xFF;  // inside the stored data
  // The folder entry fails the archive although a good coin stands before it, so no partial result
  // comes back. A bad JSON stack keeps its own code through the archive, whereas a member that no
  // reader takes, such as a nested archive, gives the general one.
  const std::vector<Case> cases{
      {"a folder entry", fixtures::Zip({Member{"coin.bin", coin, false}, Member{"dir/", {}, false}}),
       perror::ERROR_UNPACK, kNoReader},
      {"a nested archive", fixtures::Zip({Member{"inner.zip", fixtures::Zip({Member{"c", coin, false}}), false}}),
       perror::ERROR_UNPACK, kNoReader},
      {"a JSON member that is a bad stack", fixtures::Zip({Member{"s.json", ToBytes(R"({"brisel":[]})"), false}}),
       perror::ERROR_NO_BRISELS_IN_STACK, "Empty Stack"},
      {"gzip is not opened", Bytes{0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 3, 1, 2, 3, 4}, perror::ERROR_UNZIP,
       "Failed to unzip data"},
      {"a broken archive", Bytes{'P', 'K', 3, 4, 1, 2, 3}, perror::ERROR_UNZIP, "Failed to unzip data"},
  };
  for (const auto& c : cases) {
    auto coins = Recognise(c.data);
    ASSERT_FALSE(coins) << c.name;
    EXPECT_EQ(coins.error().CodeOr(0), c.code) << c.name;
    EXPECT_EQ(coins.error().AsProgramError()->Message, c.message) << c.name;
  }
  auto crc = Recognise(badCrc);
  ASSERT_FALSE(crc);
  EXPECT_EQ(crc.error().CodeOr(0), perror::ERROR_UNZIP);
  // Only the start is compared; the reason that follows the colon is left open.
  EXPECT_TRUE(crc.error().Text().starts_with("ProgramError: 4159, Failed to read file coin.bin in the archive: "))
      << crc.error().Text();
}

TEST(ZipArchive, LimitsBoundWhatASmallArchiveCanMake) {
  // A megabyte of zeros deflates to about a kilobyte.
  const Bytes bomb = fixtures::Zip({Member{"zeros", Bytes(1 << 20, 0), true}});
  // Makes sure the archive itself is small, so that the refusal below comes from the unpacked
  // size.
  ASSERT_LT(bomb.size(), 4096u);
  Limits small;
  // 64 << 10 is 65536, the figure in the message; the member unpacks to 1048576 bytes.
  small.maxMemberBytes = 64 << 10;
  auto member = Recognise(bomb, small);
  ASSERT_FALSE(member);
  EXPECT_EQ(member.error().AsProgramError()->Message,
            "Failed to read file zeros in the archive: the file is larger than 65536 bytes");

  const Bytes coin = fixtures::CurrentFile(CoinID(), {Coin(41)});
  const Bytes three = fixtures::Zip({Member{"a", coin, true}, Member{"b", coin, true}, Member{"c", coin, true}});
  Limits total;
  // A coin file has 32 + 407 = 439 bytes, so the limit is 888. Members a and b come to 878 and
  // fit; c would bring the total to 1317, and so the message names c.
  total.maxArchiveBytes = 2 * coin.size() + 10;
  auto all = Recognise(three, total);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().AsProgramError()->Message,
            "Failed to read file c in the archive: the archive holds more than " +
                std::to_string(total.maxArchiveBytes) + " bytes");

  Limits coins;
  // Each member holds one coin and is within the limit by itself, so the count has to run across
  // members. The check after it puts three coins in a single file.
  coins.maxCoins = 2;
  auto many = Recognise(three, coins);
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().CodeOr(0), perror::ERROR_UNPACK);
  EXPECT_EQ(many.error().AsProgramError()->Message, "Too many coins in one input: more than 2");
  EXPECT_EQ(Recognise(fixtures::CurrentFile(CoinID(), {Coin(1), Coin(2), Coin(3)}), coins).error().CodeOr(0),
            perror::ERROR_UNPACK);

  Limits input;
  // One byte below the file's size is refused and the exact size is accepted: the limit is
  // inclusive.
  input.maxInputBytes = coin.size() - 1;
  EXPECT_EQ(Recognise(coin, input).error().CodeOr(0), perror::ERROR_UNPACK);
  input.maxInputBytes = coin.size();
  EXPECT_TRUE(Recognise(coin, input));
}

TEST(JsonStack, EntriesPastTheCoinLimitStopTheParse) {
  // Three bytes an entry: without a bound while parsing, a 16 MB input
  // would make millions of entries before any coin rule runs.
  Limits two;
  two.maxCoins = 2;
  // A null entry counts towards the limit just like an object.
  for (const std::string entries : {"{},{},{}", "null,null,null"}) {
    const Bytes stack = ToBytes(Stack(entries));
    // The same stack inside an image shows that the limit also reaches the JSON reader used for
    // the chunk.
    for (const Bytes& data : {stack, ChunkWith(stack)}) {
      auto many = Recognise(data, two);
      ASSERT_FALSE(many) << entries;
      EXPECT_EQ(many.error().CodeOr(0), perror::ERROR_UNPACK) << entries;
      EXPECT_EQ(many.error().AsProgramError()->Message, "Too many coins in one input: more than 2") << entries;
    }
  }
  // Up to the limit the entries are read and judged by the coin rules.
  EXPECT_EQ(Recognise(ToBytes(Stack("{},{}")), two).error().CodeOr(0), perror::ERROR_VALIDATE);
}

// --- sniffing ---

TEST(Sniff, TellsTheTypesTheImportNeeds) {
  Bytes longText(600, 'a');
  longText[550] = 0;  // beyond the 512 bytes looked at
  struct Case {
    Bytes data;
    std::string type;
  };
  // Gzip needs the third byte to be 8 as well as the two magic bytes: with 7 the data is plain
  // binary. A byte order mark settles the text type, and empty input counts as text.
  const std::vector<Case> cases{
      {fixtures::Zip({Member{"a", Bytes(3, 1), false}}), kMimeZip},
      {fixtures::Zip({}), kMimeZip},
      {Bytes{0x1F, 0x8B, 0x08, 0}, kMimeGzip},
      {Bytes{0x1F, 0x8B, 0x07, 0}, kMimeBinary},
      {fixtures::Png({}), kMimePng},
      {ToBytes(" {\"brisel\":[]}\r\n"), kMimeText},
      {ToBytes("\xEF\xBB\xBF{}"), kMimeText},
      {ToBytes("\xFF\xFE{"), "text/plain; charset=utf-16le"},
      {longText, kMimeText},
      {fixtures::CurrentFile(4, {Coin(1)}), kMimeBinary},
      {Bytes{}, kMimeText},
  };
  // The index names the failing row, since several rows expect the same type.
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(DetectContentType(cases[i].data), cases[i].type) << i;
}

}  // namespace
}  // namespace bd::unpacker
