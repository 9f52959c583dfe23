/*
 * Follows a message from Encrypt through SplitMessageBitByBitNew and AssembleMessageNew to
 * Decrypt, with parts lost or damaged on the way. The split adds nine parity parts to sixteen data
 * parts; assembly rebuilds lost ones but does not notice damage, which the authentication tag
 * reveals in Decrypt. Travel runs the whole way back for one list of lost parts, and ExpectError
 * compares the code and text of a refusal. Some tests swap the random source, shared by the whole
 * process, for a counter or a failing one, and must put the real one back before they end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "internal/chat/messages/messages.h"
#include "internal/config/wire.h"
#include "internal/utils/utils.h"
#include "tests/support/log_capture.h"
#include "tests/support/log_context.h"

namespace bd::chat::messages {
namespace {

using ::bd::testlog::kCtx;
constexpr std::string_view kSecret = "00112233445566778899aabbccddeeff";
constexpr std::string_view kOtherSecret = "ffeeddccbbaa99887766554433221100";
// 12 + 2 + 16 bytes. The marker is encrypted together with the text, so the cipher text is two
// bytes longer than the text.
constexpr size_t kOverhead = 30;  // nonce, marker, tag
constexpr Parties kParties{30001, 30002};

// The same seed gives the same bytes on each run, so the length printed by a failing check is
// enough to repeat it. The bytes take the whole range, zero included.
std::string Text(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// Nonces drawn from a counter, so that a test can look for cipher texts of
// a given shape; the real source again at the end.
class CountingNonces {
 public:
  // The source keeps a pointer to this object, so it must be taken out before the object goes,
  // which the destructor does.
  CountingNonces() {
    utils::SetRandomSourceForTest([this](std::span<uint8_t> out) {
      uint64_t v = next_++;
      std::fill(out.begin(), out.end(), 0);
      // The counter is written low byte first: 1 gives 01 followed by zeros. The bound of 8 keeps
      // the shift below the 64 bits of the counter, and the bytes beyond it stay zero.
      for (size_t i = 0; i < out.size() && i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
      return true;
    });
  }
  ~CountingNonces() { utils::SetRandomSourceForTest(nullptr); }

 private:
  std::atomic<uint64_t> next_{1};
};

// The encryption of text whose last `zeros` bytes are zero.
Bytes EncryptEndingInZeros(const std::string& text, size_t zeros) {
  // Each try draws a new nonce and so gets a new tag, whose last bytes are the ones looked at. One
  // zero byte turns up about once in 256 tries, two about once in 65,536, so four million are
  // ample.
  for (int tries = 0; tries < 4'000'000; ++tries) {
    Bytes enc = Encrypt(kCtx, text, kSecret, kParties).value();
    // The byte before the zeros must not be zero, so that their number is exact and the sizes
    // expected after assembly can be computed.
    if (std::all_of(enc.end() - static_cast<long>(zeros), enc.end(), [](uint8_t b) { return b == 0; }) &&
        enc[enc.size() - zeros - 1] != 0) {
      return enc;
    }
  }
  ADD_FAILURE() << "no such cipher text found";
  return {};
}

// Split, lose the parts, assemble and decrypt.
perror::Result<std::string> Travel(const Bytes& encrypted, std::initializer_list<int> lost,
                                   std::string_view secret = kSecret) {
  Chunks parts = SplitMessageBitByBitNew(encrypted);
  // An empty part stands for one that a server did not deliver.
  for (int i : lost) parts[i].clear();
  auto assembled = AssembleMessageNew(kCtx, parts);
  if (!assembled) return perror::Fail(assembled.error());
  return Decrypt(kCtx, *assembled, secret, kParties);
}

void ExpectError(const perror::Error& e, int64_t code, const std::string& message) {
  // A failed assertion leaves only this helper, before AsProgramError is used on an error of
  // another kind; the calling test goes on.
  ASSERT_TRUE(e.IsProgramError()) << e.Text();
  EXPECT_EQ(e.AsProgramError()->Code, code);
  EXPECT_EQ(e.AsProgramError()->Message, message);
}

TEST(Crypt, NonceInFrontCipherTextAndTagBehind) {
  CountingNonces nonces;
  const Bytes enc = Encrypt(kCtx, "hello", kSecret, kParties).value();
  ASSERT_EQ(enc.size(), 5 + kOverhead);
  const Bytes nonce(enc.begin(), enc.begin() + 12);
  EXPECT_EQ(nonce, (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Two marker bytes and the five of the text.
  Bytes plain(7);
  const Bytes key = utils::HexDecode(kSecret).value();
  // The additional data: the sender's serial number, then the recipient's,
  // four bytes each, big-endian.
  const Bytes parties{0x00, 0x00, 0x75, 0x31, 0x00, 0x00, 0x75, 0x32};
  // Of the 35 bytes, 0 to 11 are the nonce, 12 to 18 the cipher text and 19 to 34 the tag. Opening
  // them with AesGcmOpen pins the layout without relying on Decrypt, which could share a mistake
  // with Encrypt.
  ASSERT_TRUE(
      utils::AesGcmOpen(key, nonce, std::span(enc).subspan(12, 7), std::span(enc).last(16), plain, parties).value());
  EXPECT_EQ(plain, (Bytes{config::kMessageMarker[0], config::kMessageMarker[1], 'h', 'e', 'l', 'l', 'o'}));

  // The next message under the same key has a nonce of its own.
  const Bytes again = Encrypt(kCtx, "hello", kSecret, kParties).value();
  // AES-GCM loses its protection when a nonce is used twice under one key, so equal texts must
  // still get different nonces.
  EXPECT_NE(Bytes(again.begin(), again.begin() + 12), nonce);
  EXPECT_NE(again, enc);
  EXPECT_EQ(Decrypt(kCtx, again, kSecret, kParties).value(), "hello");
}

TEST(Crypt, RealNoncesDiffer) {
  EXPECT_NE(Encrypt(kCtx, "same", kSecret, kParties).value(), Encrypt(kCtx, "same", kSecret, kParties).value());
}

// Every length from 0 to 300 (texts ending in zero bytes among them), whole
// or with any one part or all nine parities lost.
TEST(Crypt, EveryLengthTravelsWithAnyOnePartOrEveryParityLost) {
  for (size_t n = 0; n <= 300; ++n) {
    std::string text = Text(n, static_cast<uint32_t>(n));
    // Zeros at the end of the text must survive, since only those behind the cipher text may be
    // cut. The minimum keeps the fill inside texts shorter than five bytes: for n = 3 it clears
    // all three.
    if (n % 3 == 0) std::fill(text.end() - static_cast<long>(std::min<size_t>(n, 5)), text.end(), '\0');
    const Bytes enc = Encrypt(kCtx, text, kSecret, kParties).value();
    ASSERT_EQ(enc.size(), n + kOverhead);
    EXPECT_EQ(Decrypt(kCtx, enc, kSecret, kParties).value(), text) << n;
    auto whole = Travel(enc, {});
    ASSERT_TRUE(whole) << n << ": " << whole.error().Text();
    EXPECT_EQ(*whole, text) << n;
    for (int lost = 0; lost < kParts; ++lost) {
      auto got = Travel(enc, {lost});
      ASSERT_TRUE(got) << n << " without " << lost << ": " << got.error().Text();
      EXPECT_EQ(*got, text) << n << " without " << lost;
    }
    // Seen as a grid of five by five, the parities are the top row and the last column. With all
    // of them gone, the sixteen data parts must be enough by themselves.
    auto noParity = Travel(enc, {0, 1, 2, 3, 4, 9, 14, 19, 24});
    ASSERT_TRUE(noParity) << n << ": " << noParity.error().Text();
    EXPECT_EQ(*noParity, text) << n;
  }
}

// The assembly cuts the cipher text's own zero bytes with the padding; the
// receiver finds the length whose tag verifies.
TEST(Crypt, CipherTextsEndingInZeroBytesComeOutWhole) {
  CountingNonces nonces;
  for (size_t n = 0; n <= 300; ++n) {
    const std::string text = Text(n, static_cast<uint32_t>(1000 + n));
    // With n = 0 there are 30 bytes, the last one zero, and two of padding: assembly cuts three
    // and leaves 29, so Decrypt has to put one back. With n = 2 the 32 bytes get sixteen of
    // padding and come out whole.
    const Bytes enc = EncryptEndingInZeros(text, 1);
    Chunks parts = SplitMessageBitByBitNew(enc);
    const Bytes assembled = AssembleMessageNew(kCtx, parts).value();
    // Padding of sixteen (a length of a multiple of 16) leaves the text's zeros.
    EXPECT_EQ(assembled.size(), enc.size() % 16 == 0 ? enc.size() : enc.size() - 1) << n;
    EXPECT_EQ(Decrypt(kCtx, assembled, kSecret, kParties).value(), text) << n;
    for (std::initializer_list<int> lost : {std::initializer_list<int>{7}, {0, 1, 2, 3, 4, 9, 14, 19, 24}}) {
      auto got = Travel(enc, lost);
      ASSERT_TRUE(got) << n << ": " << got.error().Text();
      EXPECT_EQ(*got, text) << n;
    }
  }
  // An empty text, 30 bytes, two of them zero: four bytes are cut.
  const Bytes enc = EncryptEndingInZeros("", 2);
  Chunks parts = SplitMessageBitByBitNew(enc);
  EXPECT_EQ(AssembleMessageNew(kCtx, parts).value().size(), 28u);
  // Part 12 carries data, so here a rebuilt part and two missing end bytes have to be coped with
  // together.
  EXPECT_EQ(Travel(enc, {12}).value(), "");
}

TEST(Crypt, DamagedPartsAreRefused) {
  const std::string text = Text(200, 42);
  const Bytes enc = Encrypt(kCtx, text, kSecret, kParties).value();
  struct Case {
    const char* name;
    int damaged;
    std::vector<int> lost;
    bool refused;
  };
  // Row and column in the grid are the index divided by five and its remainder. Part 16 is in row
  // 3, column 1; with parities 1 and 19 lost as well, only the anti-diagonal parity 4 can rebuild
  // it, and its damage passes into the result. Part 5 could also be rebuilt from row parity 9, so
  // the refusal expected there shows that column parity 0 is the one used.
  for (const Case& c : {Case{"a data part", 7, {}, true}, Case{"the first data part", 5, {}, true},
                        Case{"a column parity that rebuilds a lost part", 0, {5}, true},
                        Case{"a row parity that rebuilds a lost part", 24, {23, 3}, true},
                        Case{"the anti-diagonal parity that rebuilds a lost part", 4, {16, 1, 19}, true},
                        Case{"a parity that nothing needs", 24, {}, false}}) {
    for (size_t at : {size_t{0}, size_t{6}, size_t{13}}) {
      Chunks parts = SplitMessageBitByBitNew(enc);
      // Flipping one bit changes the byte whatever it held, and is the smallest damage there can
      // be.
      parts[c.damaged][at] ^= 0x04;
      for (int i : c.lost) parts[i].clear();
      auto assembled = AssembleMessageNew(kCtx, parts);
      // Assembly has no means to tell a damaged part from a good one, so it must succeed here and
      // leave the refusal to Decrypt.
      ASSERT_TRUE(assembled) << c.name;
      auto got = Decrypt(kCtx, *assembled, kSecret, kParties);
      if (!c.refused) {
        EXPECT_EQ(got.value(), text) << c.name;
        continue;
      }
      ASSERT_FALSE(got) << c.name << " at " << at;
      ExpectError(got.error(), 4214, "Failed to decrypt data. Make sure the key is correct");
    }
  }
}

TEST(Crypt, AnotherContactsKeyIsRefused) {
  const Bytes enc = Encrypt(kCtx, "for one contact only", kSecret, kParties).value();
  // Part 3 is a parity, so the data arrive whole and the key alone causes the refusal. The error
  // is the same as for damaged data.
  auto got = Travel(enc, {3}, kOtherSecret);
  ASSERT_FALSE(got);
  ExpectError(got.error(), 4214, "Failed to decrypt data. Make sure the key is correct");
}

// A message opens only between the two serial numbers it was sealed for:
// a server that names another sender or recipient makes it fail.
TEST(Crypt, AMessageOpensOnlyBetweenItsParties) {
  const Bytes enc = Encrypt(kCtx, "from 30001 to 30002", kSecret, kParties).value();
  EXPECT_EQ(Travel(enc, {6}).value(), "from 30001 to 30002");
  // Another sender, another recipient, the two exchanged, and a sender of zero. The exchanged pair
  // fails because the additional data are ordered, so a message cannot be passed off as its own
  // reply.
  for (const Parties other : {Parties{30003, 30002}, Parties{30001, 30003}, Parties{30002, 30001}, Parties{0, 30002}}) {
    SCOPED_TRACE(std::to_string(other.From) + " to " + std::to_string(other.To));
    auto got = Decrypt(kCtx, enc, kSecret, other);
    ASSERT_FALSE(got);
    ExpectError(got.error(), 4214, "Failed to decrypt data. Make sure the key is correct");
  }
}

TEST(Crypt, KeysOfEverySizeAndCase) {
  std::string upper(kSecret);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return std::toupper(c); });
  const Bytes enc = Encrypt(kCtx, "case", kSecret, kParties).value();
  EXPECT_EQ(Decrypt(kCtx, enc, upper, kParties).value(), "case");
  EXPECT_EQ(GetKey(kCtx, upper).value(), utils::HexDecode(kSecret).value());
  // 48 and 64 hex digits give keys of 24 and 32 bytes, the two larger AES sizes; the tests above
  // use 16.
  for (const std::string& secret : {std::string(kSecret) + "0011223344556677", std::string(kSecret) + std::string(kSecret)}) {
    EXPECT_EQ(Travel(Encrypt(kCtx, "longer key", secret, kParties).value(), {9}, secret).value(), "longer key");
  }
}

TEST(Crypt, UnusableSecretsFailBeforeAnything) {
  struct Case {
    std::string secret;
    std::string error;
  };
  // An odd number of digits or a character that is not hex fails in decoding. Thirty digits decode
  // well, but to 15 bytes, which is no AES key size, so that secret fails one step later.
  const std::vector<Case> cases{
      {std::string(kSecret.substr(0, 31)), "Failed to decode encryption key"},
      {"zz" + std::string(kSecret.substr(2)), "Failed to decode encryption key"},
      {"", "Failed to create encryption cipher"},
      {std::string(kSecret.substr(0, 30)), "Failed to create encryption cipher"},
  };
  // Sealed with a good key, so that the refusals by Decrypt below come from the secret and not
  // from the data.
  const Bytes enc = Encrypt(kCtx, "x", kSecret, kParties).value();
  for (const auto& c : cases) {
    auto e = Encrypt(kCtx, "x", c.secret, kParties);
    ASSERT_FALSE(e) << c.secret;
    ExpectError(e.error(), 4214, c.error);
    auto d = Decrypt(kCtx, enc, c.secret, kParties);
    ASSERT_FALSE(d) << c.secret;
    ExpectError(d.error(), 4214, c.error);
  }
  auto key = GetKey(kCtx, kSecret.substr(0, 31));
  ASSERT_FALSE(key);
  ExpectError(key.error(), 4214, "Failed to decode encryption key");
}

TEST(Crypt, TooShortAndNoisyData) {
  for (size_t n : {0u, 1u, 15u}) {
    auto got = Decrypt(kCtx, Bytes(n, 0x5a), kSecret, kParties);
    ASSERT_FALSE(got) << n;
    ExpectError(got.error(), 4214, "Failed to decrypt data. Data is too short");
  }
  // The limit is 16 bytes, not the 30 of the shortest sealed message, because assembly may have
  // cut zeros from the end: the empty text above came out with 28. From 16 bytes on, the tag
  // decides.
  for (size_t n : {16u, 29u, 30u, 31u, 100u}) {
    auto got = Decrypt(kCtx, Bytes(n, 0x5a), kSecret, kParties);
    ASSERT_FALSE(got) << n;
    ExpectError(got.error(), 4214, "Failed to decrypt data. Make sure the key is correct");
  }
}

TEST(Crypt, AFailingRandomSourceEncryptsNothing) {
  utils::SetRandomSourceForTest([](std::span<uint8_t>) { return false; });
  auto got = Encrypt(kCtx, "text", kSecret, kParties);
  // Put back before the assertion, or a failure here would leave later tests without random
  // numbers.
  utils::SetRandomSourceForTest(nullptr);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().CodeOr(0), perror::ERROR_GENERATE_RANDOM);
}

TEST(Crypt, NoKeyAndNoTextInTheLog) {
  // Must exist before the first call whose log lines are to be searched.
  testnet::LogCapture log;
  const std::string text = "a private text 4711";
  const Bytes enc = Encrypt(kCtx, text, kSecret, kParties).value();
  ASSERT_TRUE(Decrypt(kCtx, enc, kSecret, kParties));
  ASSERT_FALSE(Decrypt(kCtx, enc, kOtherSecret, kParties));
  // Replaces one digit and keeps the length at 32, so decoding fails on the character itself, the
  // case in which a message would be most likely to quote its input.
  const std::string badHex = std::string(kSecret.substr(0, 20)) + "q" + std::string(kSecret.substr(21));
  ASSERT_FALSE(Encrypt(kCtx, text, badHex, kParties));
  ASSERT_FALSE(Encrypt(kCtx, text, kSecret.substr(0, 30), kParties));
  Chunks parts = SplitMessageBitByBitNew(enc);
  // Part 5 is in row 1, column 0, off the anti-diagonal. Without column parity 0 and row parity 9
  // nothing can rebuild it, so assembly itself fails and its log lines are searched too.
  parts[5].clear();
  parts[0].clear();
  parts[9].clear();
  ASSERT_FALSE(AssembleMessageNew(kCtx, parts));

  const std::string lines = log.Text();
  // The expected errors must be found first: in an empty log the searches below would succeed
  // without proving anything.
  EXPECT_NE(lines.find("Failed to decode encryption key"), std::string::npos) << lines;
  EXPECT_NE(lines.find("Failed to create encryption cipher"), std::string::npos) << lines;
  // The two halves of the key are looked for as well, since a shortened or split key would escape
  // a search for the whole.
  for (std::string_view secret : {kSecret, kOtherSecret, std::string_view(badHex), kSecret.substr(0, 16),
                                  kSecret.substr(16)}) {
    EXPECT_EQ(lines.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(lines.find("private text"), std::string::npos);
}

}  // namespace
}  // namespace bd::chat::messages
