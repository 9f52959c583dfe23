/*
 * Checks the coin file code in both directions: bytes built by hand are compared with what a coin
 * writes, then fed to the readers, whose fields are compared with the coin. The helpers combine
 * into whole files: Header gives 32 bytes, Record gives 407 or 807, Concat joins them, and With or
 * Prefix damages a good file for the refusal cases. SampleCoin and Record derive their numbers
 * from the same NumberBytes pattern, so equal seeds must give equal bytes. The fixture holds the
 * program-wide coin id at 6 while a test runs, because the readers compare files against it.
 */
#include <gtest/gtest.h>

#include "internal/brisel/brisel.h"
#include "internal/config/config.h"
#include "internal/utils/utils.h"

// Fixtures here are laid out byte by byte from the file format's tables, not
// by the writer, so a misreading shared by writer and reader cannot pass.
namespace bd::brisel {
namespace {

namespace cfg = bd::config;

// Must differ from the ids 4 and 7 that the tests below use for files of another coin.
constexpr uint16_t kCoinID = 6;

// COIN_ID is shared by the whole process, so it is saved before a test and put back after it;
// otherwise tests in other files of the same binary would see the id set here.
class CoinFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = cfg::COIN_ID.load();
    cfg::COIN_ID = kCoinID;
  }
  void TearDown() override { cfg::COIN_ID = saved_; }
  uint16_t saved_ = 0;
};

// The 16 bytes of number i of a coin: i*16 .. i*16+15 (plus a seed).
Bytes NumberBytes(int i, uint8_t seed) {
  Bytes b;
  // The cast wraps at 256: with seed 1, number 24 starts at 1 + 384 = 385, which is stored as
  // 0x81. Numbers 16 apart are therefore equal for one seed.
  for (int k = 0; k < 16; ++k) b.push_back(static_cast<uint8_t>(seed + i * 16 + k));
  return b;
}

Number NumberOf(int i, uint8_t seed) {
  const Bytes b = NumberBytes(i, seed);
  Number n;
  std::copy(b.begin(), b.end(), n.begin());
  return n;
}

// Builds the coin that Record(den, sn, seed, ...) describes in bytes. Both must keep the same rule
// for proposed numbers, seed + 100 modulo 256, or the byte comparisons fail.
Brisel SampleCoin(uint8_t den, uint32_t sn, uint8_t seed) {
  Brisel b = NewFromData(kCoinID, den, sn, "");
  for (int i = 0; i < kServers; ++i) {
    b.SetAn(i, NumberOf(i, seed));
    b.SetPan(i, NumberOf(i, static_cast<uint8_t>(seed + 100)));
  }
  return b;
}

// Takes ints so that shifted values can be listed without narrowing errors; each is cut to its low
// byte.
void Append(Bytes& out, std::initializer_list<int> bytes) {
  for (int v : bytes) out.push_back(static_cast<uint8_t>(v));
}

// Header of the table: format 9, OrmelID 1, coin id, reserved, encryption 0,
// count, password hash (7), flags, receipt id (16).
Bytes Header(uint16_t count, uint16_t coinID = kCoinID) {
  Bytes h;
  // Two-byte fields go high byte first: count 3 becomes 00 03 at offsets 6 and 7, and coin id 6
  // becomes 00 06 at offsets 2 and 3. Tests that patch single bytes rely on these offsets.
  Append(h, {0x09, 0x01, coinID >> 8, coinID & 0xFF, 0x00, 0x00, count >> 8, count & 0xFF});
  Append(h, {0, 0, 0, 0, 0, 0, 0});  // password hash of 14 zero digits
  Append(h, {0x00});                  // flags
  // "4C6976652046726565204F7220446965"
  Append(h, {0x4C, 0x69, 0x76, 0x65, 0x20, 0x46, 0x72, 0x65, 0x65, 0x20, 0x4F, 0x72, 0x20, 0x44, 0x69, 0x65});
  return h;
}

// Record of the table: split, stripe, denomination, sn (4), 25 numbers, and
// optionally the 25 proposed numbers.
Bytes Record(uint8_t den, uint32_t sn, uint8_t seed, bool withPans, uint8_t split = 3) {
  Bytes r;
  // The serial number is big-endian, so 0x01020304 becomes 01 02 03 04. The unsigned parts are
  // converted to int because a braced list rejects the narrowing. Split defaults to 3, the value
  // SampleCoin's coins are written with.
  Append(r, {split, 0x00, den, int(sn >> 24), int((sn >> 16) & 0xFF), int((sn >> 8) & 0xFF), int(sn & 0xFF)});
  for (int i = 0; i < 25; ++i) {
    auto n = NumberBytes(i, seed);
    r.insert(r.end(), n.begin(), n.end());
  }
  if (withPans) {
    for (int i = 0; i < 25; ++i) {
      auto n = NumberBytes(i, static_cast<uint8_t>(seed + 100));
      r.insert(r.end(), n.begin(), n.end());
    }
  }
  return r;
}

// Takes the first part by value and extends that copy, so calls can be nested and the caller's
// bytes stay as they were.
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(CoinFileTest, OneCoinFileIs439BytesByteForByte) {
  const Brisel coin = SampleCoin(0, 0x01020304, 1);
  const Bytes data = coin.GetData();
  const Bytes want = Concat(Header(1), Record(0, 0x01020304, 1, false));
  // Guards the hand-made fixture itself before it is used as the measure: 32 header bytes + 7 + 25
  // * 16 = 439.
  ASSERT_EQ(want.size(), 439u);
  EXPECT_EQ(data, want);

  auto back = NewFromBinary({}, data);
  ASSERT_TRUE(back) << back.error().Text();
  ASSERT_EQ(back->size(), 1u);
  const Brisel& c = back->front();
  EXPECT_EQ(c.Sn, 0x01020304u);
  EXPECT_EQ(c.Denomination, 0);
  EXPECT_EQ(c.SplitNumber, 3);
  EXPECT_EQ(c.StripeNumber, 0);
  EXPECT_EQ(c.Ans, coin.Ans);
  // Reading through the list must give zeros even though nothing is stored, which the next check
  // confirms.
  for (const auto& p : c.Pans) EXPECT_EQ(p, kZeroNumber);
  EXPECT_FALSE(c.Pans.Stored()) << "a file without proposed numbers gives no storage for them";
  // The file carries no check results, so a coin just read has no grade yet.
  EXPECT_EQ(c.GetGradeStatus(), cfg::COIN_STATUS_LIMBO);
  EXPECT_EQ(utils::HexEncode(c.ReceiptID), "4c6976652046726565204f7220446965");
  EXPECT_EQ(c.PasswordHash, PasswordHashBytes{});
  EXPECT_EQ(c.CoinID, kCoinID);
}

TEST_F(CoinFileTest, FileWithPansIs839BytesByteForByte) {
  const Brisel coin = SampleCoin(254, 77, 9);
  const Bytes data = coin.GetDataWithPans();
  const Bytes want = Concat(Header(1), Record(254, 77, 9, true));
  // The second block of 25 * 16 = 400 bytes makes the record 807 long, and 32 + 807 = 839.
  ASSERT_EQ(want.size(), 839u);
  EXPECT_EQ(data, want);

  auto back = NewFromBinary({}, data);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->front().Pans, coin.Pans);
  EXPECT_EQ(back->front().Ans, coin.Ans);
}

// The parts of a coin file, each as the table lays it out; a record
// appended to bytes already held lands after them and leaves them be, and
// a file made into a buffer replaces what the buffer held.
TEST_F(CoinFileTest, HeaderAndRecordsByteForByte) {
  const Brisel a = SampleCoin(0, 0x01020304, 1);
  const Brisel b = SampleCoin(254, 77, 9);
  EXPECT_EQ(a.GetHeader(), Header(1));
  EXPECT_EQ(a.GetContentData(), Record(0, 0x01020304, 1, false));
  EXPECT_EQ(b.GetContentDataWithPans(), Record(254, 77, 9, true));

  // The count in the header is set by hand, since appending a record touches nothing before it.
  Bytes stack = Header(2);
  a.AppendContentData(stack);
  b.AppendContentData(stack);
  EXPECT_EQ(stack, Concat(Concat(Header(2), Record(0, 0x01020304, 1, false)), Record(254, 77, 9, false)));

  // A buffer that held a longer file holds this coin's file alone.
  Bytes reused = b.GetDataWithPans();
  a.GetDataInto(reused);
  EXPECT_EQ(reused, Concat(Header(1), Record(0, 0x01020304, 1, false)));
}

TEST_F(CoinFileTest, StackOfThreeRecordsWithPans) {
  Bytes data = Header(3);
  // Each record gets its own denomination, serial number and seed (0, 10, 20), so a reader that
  // steps by a wrong record length finds wrong values in the later coins.
  for (int k = 0; k < 3; ++k) data = Concat(data, Record(static_cast<uint8_t>(k), 100 + k, uint8_t(10 * k), true));
  // 32 + 3 * 807 = 2453. The reader has to tell from this size and the count that proposed numbers
  // are present.
  ASSERT_EQ(data.size(), 2453u);
  auto coins = NewFromBinary({}, data);
  ASSERT_TRUE(coins) << coins.error().Text();
  ASSERT_EQ(coins->size(), 3u);
  for (int k = 0; k < 3; ++k) {
    const Brisel& c = (*coins)[k];
    EXPECT_EQ(c.Sn, 100u + k);
    EXPECT_EQ(c.Denomination, k);
    // The last number and the first proposed number lie on either side of the boundary between the
    // two blocks, where an offset error would show.
    EXPECT_EQ(c.Ans[24], NumberOf(24, uint8_t(10 * k)));
    EXPECT_EQ(c.Pans[0], NumberOf(0, uint8_t(10 * k + 100)));
  }
}

TEST_F(CoinFileTest, HeaderFieldsApplyToEveryCoinAndByteFourIsIgnored) {
  // The first record has split 7 instead of 3, to show that this field belongs to the record while
  // the hash and flags come from the header.
  Bytes data = Concat(Header(2), Concat(Record(1, 5, 0, false, 7), Record(2, 6, 0, false)));
  data[4] = 0xAB;  // reserved
  // Offsets 8 and 14 are the first and last of the seven hash bytes, so both ends of the field are
  // pinned; offset 15 right after it is the flags byte.
  data[8] = 0x12;
  data[14] = 0x34;
  data[15] = 0x05;
  auto coins = NewFromBinary({}, data);
  ASSERT_TRUE(coins);
  for (const auto& c : *coins) {
    EXPECT_EQ(utils::HexEncode(c.PasswordHash), "12000000000034");
    EXPECT_EQ(c.Flags, 5u);
  }
  EXPECT_EQ((*coins)[0].SplitNumber, 7);
}

TEST_F(CoinFileTest, WriterCopiesHashAndReceipt) {
  Brisel coin = SampleCoin(0, 1, 0);
  coin.PasswordHash = {0x01, 0x02};  // the rest stays 0
  coin.ReceiptID = *NumberFromHex("AABBCCDDEEFF00112233445566778899");
  coin.Flags = 0x1FF;  // only the low byte is kept
  // Upper-case digits go in here and lower-case ones are expected at the end, since the case of
  // the text is not kept in the bytes.
  coin.SetAn(0, *NumberFromHex("ABCDEF0123456789ABCDEF0123456789"));
  const Bytes data = coin.GetData();
  EXPECT_EQ(data[8], 0x01);
  EXPECT_EQ(data[9], 0x02);
  EXPECT_EQ(data[10], 0x00);
  EXPECT_EQ(data[15], 0xFF);
  EXPECT_EQ(data[16], 0xAA);
  EXPECT_EQ(data[31], 0x99);
  // Offset 39 is 32 header bytes plus the 7 bytes that precede the numbers in a record, so it
  // holds the first byte of number 0.
  EXPECT_EQ(data[39], 0xAB);
  auto back = NewFromBinary({}, data);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->front().ReceiptID, coin.ReceiptID);
  EXPECT_EQ(back->front().PasswordHash, coin.PasswordHash);
  EXPECT_EQ(NumberHex(back->front().Ans[0]), "abcdef0123456789abcdef0123456789");
}

// One refused file with the exact code and message expected. The name becomes part of the test's
// name, so it must be unique and made of letters, digits or underscores.
struct ReaderCase {
  const char* name;
  // A function rather than ready bytes, so the file is built when the test runs and not when the
  // cases are registered.
  std::function<Bytes()> make;
  int64_t code;
  std::string message;
};

// The accepted 439-byte file that most cases start from, so a refusal can be traced to the bytes
// changed.
Bytes Valid() { return Concat(Header(1), Record(0, 1, 0, false)); }

Bytes Prefix(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

// The offset must lie inside b, as it is not checked. Working on a copy lets calls nest to break
// two rules at once.
Bytes With(Bytes b, size_t at, uint8_t v) {
  b[at] = v;
  return b;
}

// Derives from the coin file fixture so that coin id 6 is in force; the other-coin cases depend on
// it.
class ReaderErrorTest : public CoinFileTest, public ::testing::WithParamInterface<ReaderCase> {};

TEST_P(ReaderErrorTest, RefusesWithTheFirstFailedCheck) {
  // Count2In439 shows the size rule: the body is 439 - 32 = 407 bytes, but two coins need 814, or
  // 1614 with proposed numbers.
  auto r = NewFromBinary({}, GetParam().make());
  ASSERT_FALSE(r);
  const auto* pe = r.error().AsProgramError();
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->Code, GetParam().code);
  EXPECT_EQ(pe->Message, GetParam().message);
}

// In the order the reader checks; where a file breaks two rules, the earlier
// check must win.
INSTANTIATE_TEST_SUITE_P(
    InOrder, ReaderErrorTest,
    ::testing::Values(
        ReaderCase{"Empty", [] { return Bytes(); }, 4138, "Wrong size of the body/header"},
        ReaderCase{"Exactly32", [] { return Header(1); }, 4138, "Wrong size of the body/header"},
        ReaderCase{"Format8", [] { return With(Valid(), 0, 8); }, 4143, "Unsupported format type"},
        ReaderCase{"Format8AndSmall", [] { return With(Bytes(100, 0), 0, 8); }, 4143, "Unsupported format type"},
        ReaderCase{"TooSmall406", [] { return Prefix(Valid(), 406); }, 4138,
                   "Coin body is too small"},
        ReaderCase{"SmallAndBadOrmel", [] { return With(Prefix(Valid(), 406), 1, 2); },
                   4138, "Coin body is too small"},
        ReaderCase{"OrmelID2", [] { return With(Valid(), 1, 2); }, 4141, "Unsupported OrmelID"},
        ReaderCase{"OrmelAndCoinID", [] { return With(With(Valid(), 1, 2), 3, 7); }, 4141, "Unsupported OrmelID"},
        ReaderCase{"OtherCoinID", [] { return Concat(Header(1, 7), Record(0, 1, 0, false)); }, 4142,
                   "Unsupported CoinID"},
        ReaderCase{"CoinIDAndEncryption", [] { return With(With(Valid(), 3, 7), 5, 1); }, 4142,
                   "Unsupported CoinID"},
        ReaderCase{"Encrypted", [] { return With(Valid(), 5, 1); }, 4140, "Unsupported Encryption Type"},
        ReaderCase{"EncryptedAndCount0", [] { return With(With(Valid(), 5, 1), 7, 0); }, 4140,
                   "Unsupported Encryption Type"},
        ReaderCase{"Count0", [] { return With(Valid(), 7, 0); }, 4139, "The file doesn't set the number of coins"},
        ReaderCase{"Count2In439", [] { return With(Valid(), 7, 2); }, 4139, "Coin body must be 407 or 807 bytes"},
        ReaderCase{"OddBody", [] { return Concat(Valid(), Bytes{0}); }, 4139, "Coin body must be 407 or 807 bytes"},
        ReaderCase{"SecondRecordDenomination7",
                   [] {
                     // The index in the message counts from 0, so the second record is idx 1.
                     // Codes 7 and 247 are the two ends of the refused range between 6 and 248.
                     return Concat(Header(2), Concat(Record(0, 1, 0, false), Record(7, 2, 0, false)));
                   },
                   4168, "Coin idx 1 has invalid denomination"},
        ReaderCase{"Denomination247", [] { return Concat(Header(1), Record(247, 1, 0, false)); }, 4168,
                   "Coin idx 0 has invalid denomination"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file of another coin id is read by the reader of any coin id alone,
// and its coins carry that id; every other rule holds for it the same.
TEST_F(CoinFileTest, AFileOfAnotherCoinIDIsReadByTheReaderOfAnyCoin) {
  // Denomination 255 in the second record is the highest valid code, which also shows that large
  // byte values are accepted here.
  const Bytes other = Concat(Header(2, 4), Concat(Record(0, 77, 0, false), Record(255, 78, 1, false)));
  EXPECT_EQ(NewFromBinary({}, other).error().CodeOr(0), 4142);
  auto read = NewFromBinaryOfAnyCoin({}, other);
  ASSERT_TRUE(read) << read.error().Text();
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].CoinID, 4);
  EXPECT_EQ((*read)[1].CoinID, 4);
  EXPECT_EQ((*read)[1].Denomination, 255);
  EXPECT_EQ((*read)[1].Sn, 78u);
  auto own = NewFromBinaryOfAnyCoin({}, Valid());
  ASSERT_TRUE(own);
  EXPECT_EQ(own->front().CoinID, kCoinID);
  // With changes a copy, so the file read above stays intact; only the encryption byte differs.
  EXPECT_EQ(NewFromBinaryOfAnyCoin({}, With(other, 5, 1)).error().CodeOr(0), 4140) << "encrypted";
  EXPECT_EQ(NewFromBinaryOfAnyCoin({}, Concat(Header(1, 4), Record(247, 1, 0, false))).error().CodeOr(0), 4168);
}

Bytes OldHeader() {
  Bytes h(32, 0x5A);  // bytes other than 0 and 3 are not read
  h[0] = 0;
  // Byte 3 must be 1 to be accepted, yet the coin read gets the configured id, 6 in these tests,
  // and not this byte.
  h[3] = 1;
  return h;
}

Bytes OldBody(uint32_t sn) {
  // 16 leading bytes and 25 numbers of 16 make 416. The filler stays in bytes 3 to 15, so a reader
  // taking a fourth serial byte would get a wrong number.
  Bytes b(416, 0xEE);
  b[0] = static_cast<uint8_t>(sn >> 16);
  b[1] = static_cast<uint8_t>(sn >> 8);
  b[2] = static_cast<uint8_t>(sn);
  for (int i = 0; i < 25; ++i) {
    auto n = NumberBytes(i, 3);
    std::copy(n.begin(), n.end(), b.begin() + 16 + 16 * i);
  }
  return b;
}

TEST_F(CoinFileTest, OlderFormatReadsOneCoinOfOneUnit) {
  auto c = NewFromOldBinary({}, OldHeader(), OldBody(0x0A0B0C));
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->Sn, 0x0A0B0Cu);
  EXPECT_EQ(c->Denomination, 0);
  // The older reader sets split 2, whereas the records above carry 3.
  EXPECT_EQ(c->SplitNumber, 2);
  EXPECT_EQ(c->CoinID, kCoinID);
  EXPECT_EQ(c->Ans[0], NumberOf(0, 3));
  EXPECT_EQ(c->Ans[24], NumberOf(24, 3));
  EXPECT_EQ(c->Pans[0], kZeroNumber);
  EXPECT_EQ(c->GetGradeStatus(), cfg::COIN_STATUS_LIMBO);
}

TEST_F(CoinFileTest, OlderFormatErrors) {
  struct Case {
    Bytes header, body;
    int64_t code;
    std::string message;
  };
  // Header and body are each tried one byte short, then a wrong format, a wrong coin id and serial
  // number 0.
  const std::vector<Case> cases{
      {Bytes(31, 0), OldBody(1), 4138, "Wrong size of the body/header"},
      {OldHeader(), Prefix(OldBody(1), 415), 4138, "Wrong size of the body/header"},
      {With(OldHeader(), 0, 1), OldBody(1), 4143, "Unsupported format type"},
      {With(OldHeader(), 3, 2), OldBody(1), 4142, "Unsupported CoinID"},
      {OldHeader(), OldBody(0), 4144, "Invalid serial Number 0"},
  };
  for (const auto& c : cases) {
    auto r = NewFromOldBinary({}, c.header, c.body);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().CodeOr(0), c.code);
    EXPECT_EQ(r.error().AsProgramError()->Message, c.message);
  }
}

}  // namespace
}  // namespace bd::brisel
