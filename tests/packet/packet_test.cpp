/*
 * Checks the frames sent to the servers and the reading of their answers. NewRequestPacketCommon
 * builds a request in which a bad key or an oversized body shows only later, in the header fields
 * or as a refusal by SerializePacket. On the answer side ParseResponse checks a header against its
 * request, ValidateChallenge checks the proof, CutTrailer drops the end mark and Decrypt recovers
 * the body. Expected bytes come from fixed fixtures or from the test network's own cipher, so an
 * error shared by both directions of the tested code still shows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "internal/brisel/brisel.h"
#include "internal/config/config.h"
#include "internal/packet/request.h"
#include "internal/packet/response.h"
#include "tests/support/frame.h"
#include "tests/support/log_context.h"
#include "tests/support/testnet.h"
#include "tests/support/wire_fixtures.h"

namespace bd::packet {
namespace {

namespace fx = testnet::fixtures;
using Bytes = std::vector<uint8_t>;

using ::bd::testlog::kCtx;
constexpr const char* kKeyAn = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

class PacketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::COIN_ID = 6;
    config::ENCRYPTION_DISABLED = false;
  }
  void TearDown() override { config::ENCRYPTION_DISABLED = false; }

  // Only server 3 gets kKeyAn here; a test that needs a number for another server must set it
  // itself. The three different bytes of 0xABCDEF make a wrong byte order visible.
  static brisel::Brisel KeyCoin() {
    brisel::Brisel c = brisel::NewFromData(6, 2, 0xABCDEF, "");
    c.SetAn(3, *brisel::NumberFromHex(kKeyAn));
    return c;
  }
};

// Cuts off the 32 header bytes and the 16 challenge bytes in front and the two trailer bytes
// behind, so a fixture must have at least 50 bytes.
Bytes BodyOf(std::span<const uint8_t> fixture) {
  return Bytes(fixture.begin() + 48, fixture.end() - 2);
}

TEST_F(PacketTest, UnencryptedRequestsMatchTheGoldenBytesOfTheHeaderTable) {
  struct Case {
    const char* name;
    std::span<const uint8_t> golden;
    int server;
    uint8_t group;
    uint8_t command;
    uint8_t shard;
  };
  const Case cases[] = {
      {"Echo", fx::kEchoToServer3, 3, 0, 0, 0},
      {"Detect", fx::kDetectToServer7, 7, 1, 10, 3},
      {"Pown", fx::kPownToServer7, 7, 1, 20, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The body is taken from the golden frame itself, so what is tested is the header, the
    // challenge and the trailer around it.
    const RequestPacket p =
        NewRequestPacketCommon(kCtx, c.server, c.group, c.command, BodyOf(c.golden), {}, std::nullopt, c.shard);
    EXPECT_EQ(p.Header.EN, 0);
    EXPECT_FALSE(p.SavedEncryptionCoin.has_value());
    EXPECT_TRUE(std::equal(fx::kChallenge.begin(), fx::kChallenge.end(), p.Challenge.begin()));
    auto wire = SerializePacket(kCtx, p);
    ASSERT_TRUE(wire);
    EXPECT_EQ(*wire, Bytes(c.golden.begin(), c.golden.end()));
  }
}

TEST_F(PacketTest, EncryptedRequestIsKeyedWithTheCoinsNumberForTheServer) {
  const Bytes body{1, 2, 3, 4, 5};
  const RequestPacket p = NewRequestPacketCommon(kCtx, 3, 0, 0, body, {}, KeyCoin(), 0);
  auto wire = SerializePacket(kCtx, p);
  ASSERT_TRUE(wire);
  const Bytes& w = *wire;
  // Header, challenge, body and trailer give 55 bytes. BL counts all but the header, 16 + 5 + 2 =
  // 23, which is 0x17 below.
  ASSERT_EQ(w.size(), 32u + 16 + 5 + 2);
  EXPECT_EQ(w[16], 1);  // EN: the encryption coin
  EXPECT_EQ(w[17], 2);  // DE
  EXPECT_EQ(Bytes(w.begin() + 18, w.begin() + 22), (Bytes{0x00, 0xAB, 0xCD, 0xEF}));
  EXPECT_EQ(Bytes(w.begin() + 22, w.begin() + 24), (Bytes{0x00, 0x17}));  // BL keeps the length
  // NO: the counter prefix and the low 24 bits of SN; the echo bytes are
  // the two low bytes of SN.
  EXPECT_EQ(Bytes(w.begin() + 24, w.begin() + 32), (Bytes{0x42, 0x52, 0x53, 0x4C, 0x51, 0xAB, 0xCD, 0xEF}));
  EXPECT_EQ(Bytes(w.end() - 2, w.end()), (Bytes{'>', '>'}));  // the trailer is never encrypted

  // The servers' own decryption gives back challenge and body.
  const Bytes plain = testnet::Ctr(*testnet::NumberFromHex(kKeyAn), 0xABCDEF,
                                   std::span<const uint8_t>(w).subspan(32, 16 + body.size()));
  // Counter mode XORs a key stream, so the same call encrypts and decrypts. The span covers the 21
  // bytes after the clear header and leaves out the clear trailer.
  Bytes expected(fx::kChallenge.begin(), fx::kChallenge.end());
  expected.insert(expected.end(), body.begin(), body.end());
  EXPECT_EQ(plain, expected);
  ASSERT_TRUE(p.SavedEncryptionCoin);
  EXPECT_EQ(p.SavedEncryptionCoin->Sn, 0xABCDEFu);
}

TEST_F(PacketTest, EmptyBodyGivesLength18) {
  const RequestPacket p = NewRequestPacketCommon(kCtx, 0, 0, 0, {}, {}, std::nullopt, 0);
  // 18 is the challenge of 16 bytes plus the trailer of two.
  EXPECT_EQ(p.Header.BL, 18);
  EXPECT_EQ(p.Data.size(), 18u);
}

TEST_F(PacketTest, LockerKeyNamesItsCoinAndKeysTheRequest) {
  // The first byte is the denomination and the next four are the serial number, high byte first:
  // 05 and 00010203. All 16 bytes together are also the AES key.
  const Bytes key{0x05, 0x00, 0x01, 0x02, 0x03, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA};
  const Bytes body{9, 9};
  const RequestPacket p = NewRequestPacketCommon(kCtx, 4, 8, 83, body, key, std::nullopt, 0);
  EXPECT_EQ(p.Header.EN, 2);
  EXPECT_EQ(p.Header.DE, 0x05);
  EXPECT_EQ(p.Header.SN, 0x00010203u);
  testnet::Number k{};
  std::copy(key.begin(), key.end(), k.begin());
  const Bytes plain = testnet::Ctr(k, 0x00010203, std::span<const uint8_t>(p.Data).first(18));
  EXPECT_EQ(Bytes(plain.begin() + 16, plain.end()), body);
}

TEST_F(PacketTest, LockerKeyIsIgnoredWhenEncryptionIsDisabled) {
  config::ENCRYPTION_DISABLED = true;
  const Bytes key(16, 0x77);
  const RequestPacket p = NewRequestPacketCommon(kCtx, 4, 8, 83, key, key, KeyCoin(), 0);
  EXPECT_EQ(p.Header.EN, 0);
  EXPECT_EQ(p.Header.DE, 0);
  EXPECT_EQ(p.Header.SN, 0u);
  EXPECT_EQ(Bytes(p.Data.begin() + 16, p.Data.end() - 2), key);  // the key goes out in the body as it is
}

TEST_F(PacketTest, RequestsThatMustNotGoOutAreRefusedAtSerialization) {
  struct Case {
    const char* name;
    size_t bodySize;
    size_t keySize;
    bool sendable;
    size_t length;  // BL of a sendable request
  };
  // kMaxBodySize is 65535 - 18 = 65517; one byte more makes 65536, which a BL of two bytes would
  // hold as 0. The key of 16 bytes gives 16 + 8 + 2 = 26.
  const Case cases[] = {
      {"largest body: BL 65535", kMaxBodySize, 0, true, 0xFFFF},
      {"one byte more would wrap BL", kMaxBodySize + 1, 0, false, 0},
      {"locker key of 16 bytes", 8, 16, true, 26},
      // Five bytes name the coin but make no AES key: the corrupted form.
      {"locker key of 5 bytes", 8, 5, true, 0},
      {"locker key of 4 bytes cannot name its coin", 8, 4, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes body(c.bodySize, 0x11);
    const Bytes key(c.keySize, 0x22);
    const RequestPacket p = NewRequestPacketCommon(kCtx, 1, 1, 20, body, key, std::nullopt, 3);
    auto wire = SerializePacket(kCtx, p);
    ASSERT_EQ(wire.has_value(), c.sendable);
    if (wire) {
      EXPECT_EQ(p.Header.BL, c.length);
      EXPECT_EQ(wire->size(), 32 + p.Data.size());
    }
  }
}

TEST_F(PacketTest, FailedEncryptionSendsTheCorruptedForm) {
  // Answers are read with a number of 16 bytes: a locker key of any other
  // size keys no request, 15 bytes (no AES key) or 24 (an AES key, but not
  // the one the answer would be read with).
  for (size_t size : {15u, 24u}) {
    SCOPED_TRACE(size);
    // The coin passed beside the key is not used in its stead: EN stays 2, while DE and SN are
    // zero.
    const RequestPacket p = NewRequestPacketCommon(kCtx, 3, 8, 83, Bytes(21, 1), Bytes(size, 0x42), KeyCoin(), 3);
    EXPECT_EQ(p.Header.EN, 2);
    EXPECT_EQ(p.Header.BL, 0);
    EXPECT_EQ(p.Header.DE, 0);
    EXPECT_EQ(p.Header.SN, 0u);
    EXPECT_EQ(p.Header.NO[6], 0xB5);
    EXPECT_EQ(p.Header.NO[7], 0x5A);
    // Neither challenge nor body nor trailer goes out, just 16 filler bytes, although BL says 0.
    EXPECT_EQ(p.Data, Bytes(16, 0xFF));
  }
}

// --- answers ---------------------------------------------------------------

RequestPacket PlainRequestTo7() { return NewRequestPacketCommon(kCtx, 7, 1, 10, Bytes(21, 0), {}, std::nullopt, 3); }

// Returns a copy, so a test can change single bytes; the answer must have at least 32.
std::array<uint8_t, 32> HeaderOf(std::span<const uint8_t> answer) {
  std::array<uint8_t, 32> h{};
  std::copy(answer.begin(), answer.begin() + 32, h.begin());
  return h;
}

TEST_F(PacketTest, ParseResponseReadsTheHeaderTable) {
  const auto h = HeaderOf(fx::kMixedAnswerOfServer7);
  auto r = ParseResponse(kCtx, 7, PlainRequestTo7(), h);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Header.KolvaID, 7);
  EXPECT_EQ(r->Header.Status, 243);
  EXPECT_EQ(r->Header.BodySize, 3u);
  EXPECT_EQ(r->Header.ExecutionTime, 256u);
  EXPECT_TRUE(std::equal(fx::kChallenge.begin(), fx::kChallenge.end(), r->Header.Hash.begin()));
  // ParseResponse sees just the header, so Data is sized for the three body bytes still to be read
  // and filled with zeros.
  EXPECT_EQ(r->Data, Bytes(3, 0));
}

TEST_F(PacketTest, ParseResponseRejectionTable) {
  struct Case {
    const char* name;
    size_t offset;
    uint8_t value;
    const char* message;  // null: accepted
  };
  // Byte 11 is the low byte of the body size. One byte cannot hold the trailer of two, whereas
  // size 0 is an answer without a body.
  const Case cases[] = {
      {"another server's index", 0, 8, "Invalid KOLVA Index"},
      {"first echo byte", 6, 0xB4, "Echo bytes mismatch"},
      {"second echo byte", 7, 0x5B, "Echo bytes mismatch"},
      {"body size 1", 11, 1, "Body is too small"},
      {"body size 0: header only", 11, 0, nullptr},
      {"byte 1 is not read", 1, 0xEE, nullptr},
      {"bytes 3 to 5 are not read", 4, 0xEE, nullptr},
      {"byte 8 is not read", 8, 0xEE, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = HeaderOf(fx::kMixedAnswerOfServer7);
    h[c.offset] = c.value;
    auto r = ParseResponse(kCtx, 7, PlainRequestTo7(), h);
    if (c.message == nullptr) {
      EXPECT_TRUE(r);
      continue;
    }
    ASSERT_FALSE(r);
    // AsProgramError gives null for a plain error, so the kind is checked before the pointer is
    // used.
    ASSERT_TRUE(r.error().IsProgramError());
    EXPECT_EQ(r.error().AsProgramError()->Code, perror::ERROR_KOLVA_UNAVAILABLE);
    EXPECT_EQ(r.error().AsProgramError()->Message, c.message);
  }
}

TEST_F(PacketTest, AnswerToAnEncryptedRequestMustEchoTheSerialNumbersLowBytes) {
  const RequestPacket p = NewRequestPacketCommon(kCtx, 3, 0, 0, {}, {}, KeyCoin(), 0);
  auto h = HeaderOf(fx::kMixedAnswerOfServer7);
  // The fixture is server 7's; without this change the index alone would have the header refused,
  // whatever the echo bytes are.
  h[0] = 3;
  EXPECT_FALSE(ParseResponse(kCtx, 3, p, h));  // the plain pair B5 5A
  h[6] = 0xCD;
  h[7] = 0xEF;
  EXPECT_TRUE(ParseResponse(kCtx, 3, p, h));
}

TEST_F(PacketTest, ChallengeProofTable) {
  const RequestPacket plain = PlainRequestTo7();
  RequestPacket keyed = NewRequestPacketCommon(kCtx, 7, 1, 10, Bytes(21, 0), {}, KeyCoin(), 3);
  // KeyCoin sets no number for server 7. Setting it on the saved coin after the build shows that
  // ValidateChallenge takes the number from there.
  keyed.SavedEncryptionCoin->SetAn(7, *brisel::NumberFromHex(kKeyAn));
  std::array<uint8_t, 16> plainProof{};
  std::copy(fx::kChallenge.begin(), fx::kChallenge.end(), plainProof.begin());
  std::array<uint8_t, 16> keyedProof{};
  const auto key = *testnet::NumberFromHex(kKeyAn);
  for (size_t i = 0; i < 16; ++i) keyedProof[i] = key[i] ^ fx::kChallenge[i];
  auto flipped = plainProof;
  flipped[15] ^= 0x80;

  struct Case {
    const char* name;
    const RequestPacket* request;
    std::array<uint8_t, 16> proof;
    bool valid;
  };
  const Case cases[] = {
      {"plain request, plain challenge", &plain, plainProof, true},
      {"plain request, one bit off", &plain, flipped, false},
      {"encrypted request, number XOR challenge", &keyed, keyedProof, true},
      {"encrypted request, plain challenge", &keyed, plainProof, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ok = ValidateChallenge(kCtx, 7, *c.request, c.proof);
    EXPECT_EQ(ok.has_value(), c.valid);
    if (!ok) {
      EXPECT_EQ(ok.error().AsProgramError()->Message, "Hash challenge does not match");
    }
  }
}

TEST_F(PacketTest, TrailerIsCutOffAndItsAbsenceRefused) {
  Response r;
  r.Data = {1, 2, '>', '>'};
  EXPECT_TRUE(CutTrailer(r));
  EXPECT_EQ(r.Data, (Bytes{1, 2}));
  r.Data = {1, 2, '>', 0};
  EXPECT_FALSE(CutTrailer(r));
  // An answer without a body has no trailer to cut, so empty data passes.
  r.Data.clear();
  EXPECT_TRUE(CutTrailer(r));
}

TEST_F(PacketTest, ResponseDecryptsWithTheNumberOfTheAnsweringServer) {
  brisel::Brisel key = KeyCoin();
  const Bytes body{'b', 'i', 't', 'm', 'a', 'p'};
  Response r;
  r.Header.KolvaID = 3;
  // KolvaID selects the coin's number for the key, and its serial number goes into the counter.
  // Counter mode keeps the length at six bytes, so no padding is needed.
  r.Data = testnet::Ctr(*testnet::NumberFromHex(kKeyAn), key.Sn, body);
  ASSERT_TRUE(r.Decrypt(kCtx, key));
  EXPECT_EQ(r.Data, body);
}

}  // namespace
}  // namespace bd::packet
