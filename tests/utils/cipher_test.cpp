#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "internal/config/wire.h"
#include "internal/logger/logger.h"
#include "internal/utils/utils.h"
#include "tests/support/log_capture.h"
#include "tests/support/log_context.h"

namespace bd::utils {
namespace {

Bytes Hex(std::string_view h) { return HexDecode(h).value(); }

using ::bd::testlog::kCtx;

// NIST SP 800-38A, F.5.1 CTR-AES128.Encrypt.
TEST(AesCtr, Sp800_38aAes128Vector) {
  const Bytes key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  std::array<uint8_t, 16> counter;
  const Bytes c = Hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  std::copy(c.begin(), c.end(), counter.begin());
  const Bytes plain = Hex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const Bytes cipher = Hex(
      "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
      "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee");
  EXPECT_EQ(AesCtr(key, counter, plain).value(), cipher);
  EXPECT_EQ(AesCtr(key, counter, cipher).value(), plain);
  // A partial last block uses a prefix of the key stream.
  EXPECT_EQ(AesCtr(key, counter, std::span(plain).first(21)).value(), Bytes(cipher.begin(), cipher.begin() + 21));
}

// The counter is one 128-bit number: all ones wraps to all zeros.
TEST(AesCtr, CounterCarriesAcrossAllSixteenBytes) {
  const Bytes key(16, 0x11);
  std::array<uint8_t, 16> ones;
  ones.fill(0xff);
  const std::array<uint8_t, 16> zeros{};
  const Bytes stream = AesCtr(key, ones, Bytes(32, 0)).value();
  EXPECT_EQ(Bytes(stream.begin() + 16, stream.end()), AesCtr(key, zeros, Bytes(16, 0)).value());
}

TEST(AesCtr, KeySizeSelectsTheCipher) {
  const std::array<uint8_t, 16> counter{};
  for (size_t size : {16u, 24u, 32u}) {
    EXPECT_TRUE(AesCtr(Bytes(size, 1), counter, Bytes(5, 0)).has_value()) << size;
  }
  // Different key sizes give different streams (not one cipher with a cut key).
  EXPECT_NE(AesCtr(Bytes(16, 1), counter, Bytes(16, 0)).value(), AesCtr(Bytes(32, 1), counter, Bytes(16, 0)).value());
  for (size_t size : {0u, 15u, 17u, 31u, 33u}) {
    EXPECT_FALSE(AesCtr(Bytes(size, 1), counter, Bytes(5, 0)).has_value()) << size;
  }
}

TEST(GetNonce, PrefixThenLow24BitsBigEndianThenZeros) {
  const auto nonce = GetNonce(kCtx, 0x12345678);
  EXPECT_TRUE(std::equal(config::kCounterPrefix.begin(), config::kCounterPrefix.end(), nonce.begin()));
  EXPECT_EQ(nonce[5], 0x34);
  EXPECT_EQ(nonce[6], 0x56);
  EXPECT_EQ(nonce[7], 0x78);
  for (size_t i = 8; i < 16; i++) EXPECT_EQ(nonce[i], 0) << i;
  // Serial numbers that differ only above bit 23 share the block.
  EXPECT_EQ(GetNonce(kCtx, 0x00345678), nonce);
}

constexpr std::string_view kAn = "000102030405060708090a0b0c0d0e0f";

TEST(Encrypt, IsAesCtrUnderTheDecodedNumberAndTheNonce) {
  const Bytes body = Hex("00112233445566778899aabbccddeeff0123");
  const Bytes out = Encrypt(kCtx, kAn, 77, 3, body).value();
  EXPECT_EQ(out, AesCtr(Hex(kAn), GetNonce(kCtx, 77), body).value());
  EXPECT_EQ(out.size(), body.size());
  EXPECT_NE(out, body);
  EXPECT_EQ(Decrypt(kCtx, kAn, 77, 3, out).value(), body);
  // Upper-case digits give the same key.
  EXPECT_EQ(Encrypt(kCtx, "000102030405060708090A0B0C0D0E0F", 77, 0, body).value(), out);
  EXPECT_TRUE(Encrypt(kCtx, kAn, 77, 0, {}).value().empty());
}

TEST(Encrypt, SerialNumbersAboveBit23DoNotChangeTheStream) {
  const Bytes body(40, 0x5a);
  EXPECT_EQ(Encrypt(kCtx, kAn, 0x01000005, 0, body).value(), Encrypt(kCtx, kAn, 5, 0, body).value());
  EXPECT_NE(Encrypt(kCtx, kAn, 6, 0, body).value(), Encrypt(kCtx, kAn, 5, 0, body).value());
}

// The first test cases of the GCM paper (McGrew and Viega): an all-zero
// key and nonce, an empty and a one-block text.
TEST(AesGcm, PublishedVectorsSealAndOpen) {
  const Bytes key(16, 0), nonce(kGcmNonceSize, 0);
  Bytes tag(kGcmTagSize);
  Bytes none;
  ASSERT_TRUE(AesGcmSeal(key, nonce, {}, none, tag));
  EXPECT_EQ(HexEncode(tag), "58e2fccefa7e3061367f1d57a4e7455a");

  const Bytes zeros(16, 0);
  Bytes cipher(16);
  // Two pieces seal as their concatenation.
  ASSERT_TRUE(AesGcmSeal(key, nonce, {std::span(zeros).first(5), std::span(zeros).subspan(5)}, cipher, tag));
  EXPECT_EQ(HexEncode(cipher), "0388dace60b6a392f328c2b971b2fe78");
  EXPECT_EQ(HexEncode(tag), "ab6e47d42cec13bdf53a67b21257bddf");

  Bytes plain(16, 0xee);
  EXPECT_TRUE(AesGcmOpen(key, nonce, cipher, tag, plain).value());
  EXPECT_EQ(plain, zeros);
  for (Bytes* damaged : {&cipher, &tag}) {
    (*damaged)[3] ^= 0x10;
    EXPECT_FALSE(AesGcmOpen(key, nonce, cipher, tag, plain).value());
    (*damaged)[3] ^= 0x10;
  }
  const Bytes otherNonce(kGcmNonceSize, 1);
  EXPECT_FALSE(AesGcmOpen(key, otherNonce, cipher, tag, plain).value());
}

// Test case 4 of the GCM paper: a text of 60 bytes with 20 bytes of
// additional data. The tag covers that data: other data fails to open.
TEST(AesGcm, AdditionalDataIsAuthenticated) {
  const Bytes key = Hex("feffe9928665731c6d6a8f9467308308");
  const Bytes nonce = Hex("cafebabefacedbaddecaf888");
  const Bytes aad = Hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  const Bytes text = Hex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
      "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
  Bytes cipher(text.size()), tag(kGcmTagSize);
  ASSERT_TRUE(AesGcmSeal(key, nonce, {text}, cipher, tag, aad));
  EXPECT_EQ(HexEncode(cipher),
            "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
            "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091");
  EXPECT_EQ(HexEncode(tag), "5bc94fbc3221a5db94fae95ae7121a47");

  Bytes plain(text.size());
  EXPECT_TRUE(AesGcmOpen(key, nonce, cipher, tag, plain, aad).value());
  EXPECT_EQ(plain, text);
  Bytes otherAad = aad;
  otherAad.back() ^= 0x01;
  EXPECT_FALSE(AesGcmOpen(key, nonce, cipher, tag, plain, otherAad).value());
  EXPECT_FALSE(AesGcmOpen(key, nonce, cipher, tag, plain).value());
}

TEST(AesGcm, SizesAreChecked) {
  const Bytes nonce(kGcmNonceSize, 0), text(4, 1);
  Bytes out(4), tag(kGcmTagSize);
  EXPECT_FALSE(AesGcmSeal(Bytes(15, 0), nonce, {text}, out, tag));
  EXPECT_TRUE(AesGcmSeal(Bytes(24, 0), nonce, {text}, out, tag));
  EXPECT_TRUE(AesGcmSeal(Bytes(32, 0), nonce, {text}, out, tag));
  EXPECT_FALSE(AesGcmSeal(Bytes(16, 0), Bytes(8, 0), {text}, out, tag));
  Bytes shortOut(3);
  EXPECT_FALSE(AesGcmSeal(Bytes(16, 0), nonce, {text}, shortOut, tag));
  EXPECT_FALSE(AesGcmOpen(Bytes(16, 0), nonce, text, Bytes(12, 0), out));
}

using testnet::LogCapture;

TEST(Encrypt, KeyDecodingStopsAtTheFirstNonHexPair) {
  LogCapture log;
  const Bytes body(20, 7);
  // 31 digits: 15 bytes, refused and logged.
  auto shortKey = Encrypt(kCtx, kAn.substr(0, 31), 1, 0, body);
  ASSERT_FALSE(shortKey.has_value());
  EXPECT_FALSE(shortKey.error().IsProgramError());
  EXPECT_NE(log.Text().find("Failed to create cipher: "), std::string::npos) << log.Text();
  // A stray character after 32 good digits is ignored; one inside cuts the key.
  EXPECT_EQ(Encrypt(kCtx, std::string(kAn) + "zz", 1, 0, body).value(), Encrypt(kCtx, kAn, 1, 0, body).value());
  EXPECT_FALSE(Decrypt(kCtx, "0001020304050607x8090a0b0c0d0e0f", 1, 0, body).has_value());
  // 48 and 64 digits select the longer keys.
  EXPECT_TRUE(Encrypt(kCtx, std::string(kAn) + std::string(kAn.substr(0, 16)), 1, 0, body).has_value());
  EXPECT_TRUE(Encrypt(kCtx, std::string(kAn) + std::string(kAn), 1, 0, body).has_value());
}

}  // namespace
}  // namespace bd::utils
