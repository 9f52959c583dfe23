/*
 * Builds the same coin twice, as a record and as a file image, and checks that reader and writer
 * turn one into the other. An image has 32 header bytes, then 3 bytes of serial number, 13 of
 * statuses and 25 numbers of 16 bytes; 25 more numbers may follow. A coin holds the statuses,
 * their letters in PownString and the grade as separate fields. Setting the letters changes
 * nothing until SetStatusesFromPownString copies them into the statuses, and the grade changes
 * only when Grade is called after that.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/chat/chatcoin/chatcoin.h"
#include "tests/support/log_context.h"

// The chat coin record and the identity coin file, checked against bytes
// written out by hand from the file's layout.
namespace bd::chat::chatcoin {
namespace {

using ::bd::testlog::kCtx;

// Server i's number: the byte i repeated 16 times.
Numbers CountingNumbers() {
  Numbers ans;
  for (int i = 0; i < kServers; ++i) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (int k = 0; k < 16; ++k) {
      // High digit first: server 24 is 0x18, so its number is "18" sixteen times. Each server's
      // number is different, so a swapped or shifted one shows.
      hex.push_back(kDigits[i >> 4]);
      hex.push_back(kDigits[i & 15]);
    }
    ans[i] = hex;
  }
  return ans;
}

Brisel IdentityCoin() {
  Brisel c = NewFromData(27000);
  // The same value as byte 3 of the image from FileWith; the two must agree for the byte
  // comparison to hold.
  c.SetCoinID(3);
  c.SetAns(CountingNumbers());
  return c;
}

// A file image: header all zero but byte 3, then the body.
Bytes FileWith(uint32_t sn, const std::array<uint8_t, kStatusBytes>& statuses, bool withPans = false) {
  Bytes f(kHeaderSize, 0);
  f[3] = 3;
  // The serial number takes three bytes, highest first, so anything above 0xFFFFFF would lose its
  // upper bits here.
  f.push_back(static_cast<uint8_t>(sn >> 16));
  f.push_back(static_cast<uint8_t>(sn >> 8));
  f.push_back(static_cast<uint8_t>(sn));
  f.insert(f.end(), statuses.begin(), statuses.end());
  for (int i = 0; i < kServers; ++i) f.insert(f.end(), 16, static_cast<uint8_t>(i));
  if (withPans) {
    // Proposed numbers begin with the digit f, so none can be mistaken for an existing one, which
    // goes up to 0x18. Server 24 gives 24 & 15 = 8, so 0xF8.
    for (int i = 0; i < kServers; ++i) f.insert(f.end(), 16, static_cast<uint8_t>(0xF0 | (i & 15)));
  }
  return f;
}

TEST(ChatCoinFileTest, WritesTheIdentityCoinByteForByte) {
  auto data = IdentityCoin().GetData();
  ASSERT_TRUE(data) << data.error().Text();
  // 32 + 3 + 13 + 25 * 16 = 448.
  ASSERT_EQ(data->size(), 448u);
  EXPECT_EQ(*data, FileWith(27000, {}));
  // 27000 = 0x006978.
  EXPECT_EQ((*data)[32], 0x00);
  EXPECT_EQ((*data)[33], 0x69);
  EXPECT_EQ((*data)[34], 0x78);
}

TEST(ChatCoinFileTest, ReadsBackWhatItWrote) {
  const auto data = IdentityCoin().GetData().value();
  auto c = NewFromFile(kCtx, data);
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->Sn, 27000u);
  EXPECT_EQ(c->Ans, CountingNumbers());
  EXPECT_TRUE(c->IsChatCoin());
  for (int i = 0; i < kServers; ++i) {
    EXPECT_EQ(c->Statuses[i], config::KOLVA_STATUS_UNTRIED);
    EXPECT_EQ(c->Pans[i], "");
  }
  // Status nibble 0 is untried, so thirteen zero bytes read as 25 times u. With no passes and no
  // failures the coin read is in limbo, whereas one made by NewFromData has no grade yet.
  EXPECT_EQ(c->PownString, std::string(25, 'u'));
  EXPECT_EQ(c->passed, 0);
  EXPECT_EQ(c->failed, 0);
  EXPECT_EQ(c->gradeStatus, config::COIN_STATUS_LIMBO);
  EXPECT_EQ(c->GetData().value(), data);
}

TEST(ChatCoinFileTest, ABodyWithProposedNumbersFillsPans) {
  auto c = NewFromFile(kCtx, FileWith(5, {}, true));
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->Pans[0], "f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0");
  EXPECT_EQ(c->Pans[24], "f8f8f8f8f8f8f8f8f8f8f8f8f8f8f8f8");
  EXPECT_EQ(c->Ans[24], "18181818181818181818181818181818");
  // Only the 416-byte body is ever written.
  EXPECT_EQ(c->GetData()->size(), 448u);
}

TEST(ChatCoinFileTest, StatusNibbles) {
  // Servers 0..3: pass, fail, no response, error; server 4 untried; server 5
  // an unknown code 0x7; server 24 (high nibble of the last byte) pass; the
  // low nibble of the last byte stands for no server.
  std::array<uint8_t, kStatusBytes> st{};
  // Server i is in byte i / 2, even numbers in the high nibble. So 0xAF is A, pass, for server 0
  // and F, fail, for server 1; 0xDE is D, no response, for server 2 and E, error, for server 3.
  st[0] = 0xAF;
  st[1] = 0xDE;
  st[2] = 0x07;
  st[12] = 0xA9;
  auto c = NewFromFile(kCtx, FileWith(1, st));
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->PownString.substr(0, 6), "pfneue");
  EXPECT_EQ(c->PownString[24], 'p');
  // Written back, the unknown code becomes the code of error and the unused
  // nibble 0.
  const auto powns = c->EncodeBinaryPowns();
  EXPECT_EQ(powns[0], 0xAF);
  EXPECT_EQ(powns[1], 0xDE);
  EXPECT_EQ(powns[2], 0x0E);
  EXPECT_EQ(powns[12], 0xA0);
}

TEST(ChatCoinFileTest, EveryCodeWithoutAStatusReadsAsError) {
  // All sixteen nibble values but 0, A, D, E and F, the five that have a status.
  for (uint8_t code : {0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xB, 0xC}) {
    std::array<uint8_t, kStatusBytes> st{};
    st[0] = static_cast<uint8_t>(code << 4);
    auto c = NewFromFile(kCtx, FileWith(1, st));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Statuses[0], config::KOLVA_STATUS_ERROR) << int{code};
    EXPECT_EQ(c->PownString[0], 'e');
  }
}

TEST(ChatCoinFileTest, AStatusOutsideTheTableIsWrittenAsErrorAndReadsBackSo) {
  Brisel c = IdentityCoin();
  c.Statuses[3] = config::Verdict{7};
  // In the letters such a status shows as a question mark, but the file has no code for it, so it
  // is written as E and the original value is lost.
  EXPECT_EQ(c.GetPownString()[3], '?');
  auto back = NewFromFile(kCtx, c.GetData().value());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Statuses[3], config::KOLVA_STATUS_ERROR);
}

TEST(ChatCoinFileTest, HeaderBytesTakenAsTheyAre) {
  Bytes f = FileWith(9, {});
  f[0] = 0x77;   // format type: never checked
  f[4] = 2;      // split number
  f[15] = 0x80;  // flags: read, written back as 0
  // Nine bytes, A6 to AE, become the 18 hex digits of passwordHash, and bytes 16 to 31 the 32
  // digits of receiptId. Bytes 1 and 5 are left at 0, as the reader refuses a 1 in either.
  for (int i = 6; i <= 14; ++i) f[i] = static_cast<uint8_t>(0xA0 + i);
  for (int i = 16; i < 32; ++i) f[i] = static_cast<uint8_t>(i);
  auto c = NewFromFile(kCtx, f);
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->formatType, 0x77);
  EXPECT_EQ(c->splitNumber, 2);
  EXPECT_EQ(c->flags, 0x80);
  EXPECT_EQ(c->passwordHash, "a62d9c6c9225f443be");
  EXPECT_EQ(c->receiptId, "101112131415161718191a1b1c1d1e1f");
  Bytes again = c->GetData().value();
  EXPECT_EQ(again[15], 0);
  // The flags are the one field that does not survive, so the byte is put back by hand and the
  // rest must match exactly.
  again[15] = 0x80;
  EXPECT_EQ(again, f);
}

// One way to spoil a good file. A patchAt of -2 patches nothing either, but also leaves the serial
// number at 0.
struct ReaderCase {
  const char* name;
  size_t headerSize;
  size_t bodySize;
  int patchAt;  // byte of the whole file to set to 1, or -1
  int64_t code;
  const char* message;
};

TEST(ChatCoinFileTest, ReaderErrorsInTheirOrder) {
  const ReaderCase cases[] = {
      {"short header", 31, 416, -1, perror::ERROR_INVALID_HEADER_SIZE, "Header is not 32 bytes"},
      {"long header", 33, 416, -1, perror::ERROR_INVALID_HEADER_SIZE, "Header is not 32 bytes"},
      {"body 415", 32, 415, -1, perror::ERROR_INVALID_COIN_BODY_SIZE, "Coin body must be 416 or 816 bytes"},
      {"body 417", 32, 417, -1, perror::ERROR_INVALID_COIN_BODY_SIZE, "Coin body must be 416 or 816 bytes"},
      {"body size wins over OrmelID", 32, 500, 1, perror::ERROR_INVALID_COIN_BODY_SIZE,
       "Coin body must be 416 or 816 bytes"},
      {"OrmelID", 32, 416, 1, perror::ERROR_COIN_INVALID_LOCATION, "Unsupported OrmelID"},
      {"encryption", 32, 416, 5, perror::ERROR_UNSUPPORTED_ENCRYPTION_TYPE, "Unsupported Encryption Type"},
      {"serial number 0", 32, 416, -2, perror::ERROR_INVALID_SERIAL_NUMBER, "Invalid serial Number"},
  };
  for (const auto& c : cases) {
    Bytes header(c.headerSize, 0);
    Bytes body(c.bodySize, 0);
    // A valid serial number goes in first, so that a row fails only for the reason it names. The
    // row with a body of 500 bytes and a bad byte 1 has two faults and shows that the sizes are
    // checked before the contents.
    if (c.patchAt != -2 && body.size() >= 3) body[2] = 1;  // serial number 1
    if (c.patchAt >= 0) header[c.patchAt] = 1;
    auto coin = NewFromBinary(kCtx, header, body);
    ASSERT_FALSE(coin) << c.name;
    ASSERT_TRUE(coin.error().IsProgramError()) << c.name;
    EXPECT_EQ(coin.error().AsProgramError()->Code, c.code) << c.name;
    EXPECT_EQ(coin.error().AsProgramError()->Message, c.message) << c.name;
  }
}

TEST(ChatCoinFileTest, AFileShorterThanItsHeaderIsAReaderError) {
  // Shorter than the 32 bytes to be cut off as the header, so the length must be checked before
  // the file is split.
  const Bytes tiny(10, 0);
  auto coin = NewFromFile(kCtx, tiny);
  ASSERT_FALSE(coin);
  EXPECT_EQ(coin.error().CodeOr(0), perror::ERROR_INVALID_HEADER_SIZE);
}

TEST(ChatCoinFileTest, WritersRefuseWhatNoReaderWouldTake) {
  Brisel c = IdentityCoin();
  // Exactly 32 characters, the right length for 16 bytes, so only the check of the digits can
  // refuse it.
  c.Ans[4] = "not hex at all, not hex at all!!";
  EXPECT_EQ(c.GetData().error().CodeOr(0), perror::ERROR_DECODE_HEX);
  // A fresh coin for each fault, otherwise the earlier one would be reported again.
  c = IdentityCoin();
  c.Ans[4] = "0011";  // hex, but not 16 bytes
  EXPECT_EQ(c.GetContentData().error().CodeOr(0), perror::ERROR_DECODE_HEX);
  c = IdentityCoin();
  c.receiptId = "zz";
  EXPECT_EQ(c.GetHeader().error().CodeOr(0), perror::ERROR_DECODE_HEX);
  // The two values just outside the range. 0x1000000 needs a fourth byte; its lower three are all
  // 0, which would be written as the serial number the reader refuses.
  for (uint32_t sn : {0u, 0x1000000u}) {
    c = IdentityCoin();
    c.Sn = sn;
    EXPECT_EQ(c.GetData().error().CodeOr(0), perror::ERROR_INVALID_SERIAL_NUMBER) << sn;
  }
}

TEST(ChatCoinTest, PownStringSetsStatusesWithoutRegrading) {
  Brisel c = IdentityCoin();
  c.PownString = "pppppppppppppppppppppppp";  // 24
  EXPECT_EQ(c.SetStatusesFromPownString().error().CodeOr(0), perror::ERROR_INVALID_POWNSTRING);
  c.PownString += "pp";  // 26
  EXPECT_EQ(c.SetStatusesFromPownString().error().CodeOr(0), perror::ERROR_INVALID_POWNSTRING);
  // A string of the wrong length is refused as a whole: the statuses are still untried, not partly
  // set.
  EXPECT_EQ(c.GetPownString(), std::string(25, 'u'));

  // The length is right, so this is accepted, but capitals are not known letters and each reads as
  // untried.
  c.PownString = std::string(25, 'P');
  ASSERT_TRUE(c.SetStatusesFromPownString());
  EXPECT_EQ(c.GetPownString(), std::string(25, 'u'));

  c.PownString = "pefnu" + std::string(20, 'p');
  ASSERT_TRUE(c.SetStatusesFromPownString());
  EXPECT_EQ(c.GetPownString(), c.PownString);
  // All the statuses are new and the grade is not, so a caller that needs it must call Grade
  // afterwards.
  EXPECT_EQ(c.gradeStatus, config::COIN_STATUS_UNKNOWN);
}

TEST(ChatCoinTest, Grades) {
  struct Case {
    std::string pown;
    config::Grade grade;
  };
  // The rows mark the edges: 14 passes make a coin good and 13 do not. A good coin with any
  // failure is fracked. Below 14 passes, 12 failures make it counterfeit, while 11 leave it in
  // limbo.
  const Case cases[] = {
      {std::string(25, 'p'), config::COIN_STATUS_AUTHENTIC},
      {std::string(24, 'p') + "f", config::COIN_STATUS_FRACKED},
      {std::string(13, 'p') + std::string(12, 'f'), config::COIN_STATUS_COUNTERFEIT},
      {std::string(13, 'p') + std::string(11, 'f') + "n", config::COIN_STATUS_LIMBO},
      // Errors and missing answers count neither way.
      {std::string(14, 'p') + std::string(11, 'e'), config::COIN_STATUS_AUTHENTIC},
      {std::string(14, 'p') + std::string(5, 'f') + std::string(6, 'n'), config::COIN_STATUS_FRACKED},
  };
  for (const auto& k : cases) {
    Brisel c = IdentityCoin();
    c.PownString = k.pown;
    ASSERT_TRUE(c.SetStatusesFromPownString());
    c.Grade();
    EXPECT_EQ(c.gradeStatus, k.grade) << k.pown;
  }
}

TEST(ChatCoinTest, JsonLeavesAnEmptyPownStringOut) {
  Brisel c = IdentityCoin();
  auto j = c.Json();
  EXPECT_EQ(j["sn"], 27000);
  EXPECT_EQ(j["ans"].size(), 25u);
  // The key is left out altogether, not written as an empty string.
  EXPECT_FALSE(j.contains("pownstring"));
  c.PownString = std::string(25, 'p');
  EXPECT_EQ(c.Json()["pownstring"], c.PownString);
  // Keys keep the order they were added in; sorted by name, ans would come first.
  EXPECT_EQ(c.Json().begin().key(), "sn");
}

}  // namespace
}  // namespace bd::chat::chatcoin
