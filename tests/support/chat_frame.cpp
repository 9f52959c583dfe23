/*
 * Turns raw request bytes into a checked frame and builds the bytes of an answer, with numbers
 * big-endian. ParseRequest tests length, trailer, echo bytes, challenge and check byte in that
 * order, so the first test that fails decides the status. The reading and writing helpers below it
 * keep no state and serve the command handlers for their bodies.
 */
#include "tests/support/chat_frame.h"

#include <algorithm>

#include "internal/config/wire.h"
#include "internal/utils/utils.h"
#include "tests/support/frame.h"

namespace bd::testnet::chat {

namespace {

constexpr size_t kChallenge = 16;
constexpr size_t kTrailer = 2;
constexpr size_t kLongRequest = 1024;

uint16_t Be16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

Parsed Refuse(uint8_t status) {
  Parsed p;
  p.status = status;
  return p;
}

}  // namespace

uint8_t CheckByte(std::span<const uint8_t> request) {
  return static_cast<uint8_t>(utils::CalcCrc32(request.subspan(kRequestHead)));
}

Parsed ParseRequest(std::span<const uint8_t> r) {
  // The size test comes first so that Be16 cannot read past a short request. An echo of 24 bytes
  // must announce 2, which is its trailer alone.
  if (r.size() < kRequestHead + kTrailer || Be16(r, 14) != r.size() - kRequestHead) return Refuse(kInvalidLength);
  if (r[r.size() - 2] != '>' || r[r.size() - 1] != '>') return Refuse(kInvalidEnd);
  if (r[12] != config::kChatEchoByte || r[13] != config::kChatEchoByte) return Refuse(kBadChallenge);
  RequestFrame f;
  f.server = r[2];
  f.code = Be16(r, 4);
  f.checkByte = r[6];
  f.coinIdType = Be16(r, 7);
  f.echo = r[12];
  f.length = Be16(r, 14);
  size_t bodyAt = kRequestHead;
  if (f.code != kEcho) {
    // Outside echo the smallest request has 40 bytes; in a shorter one the 16 challenge bytes
    // would run into the trailer or past the end.
    if (r.size() < kRequestHead + kChallenge + kTrailer) return Refuse(kInvalidLength);
    if (!ChallengeIsSound(r.subspan(kRequestHead).first<kChallenge>())) return Refuse(kBadChallenge);
    bodyAt += kChallenge;
  }
  // A long request names the CRC of what follows its header: a request
  // that does not match it came damaged.
  if (r.size() > kLongRequest && f.checkByte != 0 && f.checkByte != CheckByte(r)) return Refuse(kDamaged);
  f.body.assign(r.begin() + static_cast<std::ptrdiff_t>(bodyAt), r.end() - kTrailer);
  Parsed p;
  p.frame = std::move(f);
  return p;
}

Bytes WriteAnswer(uint8_t server, uint8_t status, uint8_t echo, std::span<const uint8_t> body) {
  const size_t size = kAnswerHead + body.size();
  Bytes a(size, 0);
  a[0] = server;
  a[2] = status;
  a[6] = echo;
  // The size counts the header too: a body of 2 bytes gives 14, written 00 00 0E. The caller keeps
  // it within 24 bits.
  a[9] = static_cast<uint8_t>(size >> 16);
  a[10] = static_cast<uint8_t>(size >> 8);
  a[11] = static_cast<uint8_t>(size);
  std::copy(body.begin(), body.end(), a.begin() + kAnswerHead);
  return a;
}

uint32_t GetSn(std::span<const uint8_t> in, size_t at) {
  return uint32_t{in[at]} << 16 | uint32_t{in[at + 1]} << 8 | in[at + 2];
}

uint32_t GetU32(std::span<const uint8_t> in, size_t at) { return uint32_t{in[at]} << 24 | GetSn(in, at + 1); }

void PutSn(Bytes& out, uint32_t v) {
  // Bits above the low 24 are dropped; 0x123456 goes out as 12 34 56.
  for (int shift : {16, 8, 0}) out.push_back(static_cast<uint8_t>(v >> shift));
}

void PutU16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void PutU32(Bytes& out, uint32_t v) {
  PutU16(out, static_cast<uint16_t>(v >> 16));
  PutU16(out, static_cast<uint16_t>(v));
}

}  // namespace bd::testnet::chat
