/*
 * Converts between header structs and the 32 bytes on the wire, by fixed offsets and in big-endian
 * order, and provides the cipher and the challenge check that go with them. The functions keep no
 * state between calls.
 */
#include "tests/support/frame.h"

#include <algorithm>
#include <cstdlib>

#include "internal/config/wire.h"
#include "internal/utils/utils.h"

namespace bd::testnet {

namespace {

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

RequestHead ReadRequestHead(std::span<const uint8_t, kHeaderSize> b) {
  RequestHead h;
  h.version = b[0];
  h.split = b[1];
  h.server = b[2];
  h.shard = b[3];
  h.group = b[4];
  h.command = b[5];
  h.coinId = Be16(&b[6]);
  h.encryption = b[16];
  h.keyDenomination = b[17];
  h.keySn = Be32(&b[18]);
  h.length = Be16(&b[22]);
  std::copy(b.begin() + 24, b.end(), h.nonce.begin());
  return h;
}

// Bytes that no field covers stay zero. The body size is cut to 24 bits: 70000 is written as 01 11
// 70.
std::array<uint8_t, kHeaderSize> WriteAnswerHead(const AnswerHead& h) {
  std::array<uint8_t, kHeaderSize> b{};
  b[0] = h.server;
  b[2] = h.status;
  b[6] = h.echo[0];
  b[7] = h.echo[1];
  b[9] = static_cast<uint8_t>(h.bodySize >> 16);
  b[10] = static_cast<uint8_t>(h.bodySize >> 8);
  b[11] = static_cast<uint8_t>(h.bodySize);
  b[12] = static_cast<uint8_t>(h.executionNs >> 24);
  b[13] = static_cast<uint8_t>(h.executionNs >> 16);
  b[14] = static_cast<uint8_t>(h.executionNs >> 8);
  b[15] = static_cast<uint8_t>(h.executionNs);
  std::copy(h.proof.begin(), h.proof.end(), b.begin() + 16);
  return b;
}

// The top byte of the serial number is dropped: 0x01020304 gives 02 03 04, so numbers that differ
// only there share a block.
std::array<uint8_t, 16> CounterBlock(uint32_t sn) {
  std::array<uint8_t, 16> c{};
  std::copy(config::kCounterPrefix.begin(), config::kCounterPrefix.end(), c.begin());
  c[5] = static_cast<uint8_t>(sn >> 16);
  c[6] = static_cast<uint8_t>(sn >> 8);
  c[7] = static_cast<uint8_t>(sn);
  return c;
}

// Encrypts and decrypts alike, since CTR mode XORs the data with a key stream.
Bytes Ctr(const std::array<uint8_t, 16>& key, uint32_t sn, std::span<const uint8_t> data) {
  auto out = utils::AesCtr(key, CounterBlock(sn), data);
  // A 16-byte key never fails; anything else is a broken build.
  if (!out) std::abort();
  return std::move(*out);
}

// The checksum covers the first 12 bytes and is held in the last four.
bool ChallengeIsSound(std::span<const uint8_t, 16> c) {
  if (!std::equal(config::kChallengeFill.begin(), config::kChallengeFill.end(), c.begin())) return false;
  return Be32(&c[12]) == utils::CalcCrc32(c.first(12));
}

}  // namespace bd::testnet
