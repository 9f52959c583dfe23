/*
 * Builds the byte frames sent to the servers and takes their answers apart. A request is first put
 * together whole; the check byte and the length are then written into the finished bytes, so the
 * body must not change after them. The append helpers add fields at the end of a body, and the
 * read helpers take them back from a given offset without a bounds check.
 */
#include "internal/chatkolva/frame.h"

#include <algorithm>

#include "internal/chatkolva/commands.h"
#include "internal/config/wire.h"
#include "internal/utils/utils.h"

namespace bd::chatkolva {

// The array starts as zeros, so only the bytes that differ are set; 14 and 15 stay 0 until
// WriteLengthField. Code 50 becomes 0 and 50 in bytes 4 and 5, and only the low 8 bits of the
// index are kept.
RequestHeader GetHeaderCommon(uint16_t code, uint16_t coinIdType, int index) {
  RequestHeader h{};
  h[2] = static_cast<uint8_t>(index);
  h[4] = static_cast<uint8_t>(code >> 8);
  h[5] = static_cast<uint8_t>(code);
  h[7] = static_cast<uint8_t>(coinIdType >> 8);
  h[8] = static_cast<uint8_t>(coinIdType);
  h[12] = config::kChatEchoByte;
  h[13] = config::kChatEchoByte;
  return h;
}

RequestHeader GetHeader(uint16_t code, int index) { return GetHeaderCommon(code, config::COINID_TYPE_ORMEL, index); }

RequestHeader GetHeaderChat(uint16_t code, int index) {
  return GetHeaderCommon(code, config::COINID_TYPE_CHAT, index);
}

std::array<uint8_t, kChallengeSize> GetChallenge() {
  std::array<uint8_t, kChallengeSize> c{};
  std::copy(config::kChallengeFill.begin(), config::kChallengeFill.end(), c.begin());
  // The CRC covers the fill alone, not the finished 16 bytes, and goes in after the copy.
  const uint32_t crc = utils::CalcCrc32(std::span<const uint8_t>(config::kChallengeFill));
  c[12] = static_cast<uint8_t>(crc >> 24);
  c[13] = static_cast<uint8_t>(crc >> 16);
  c[14] = static_cast<uint8_t>(crc >> 8);
  c[15] = static_cast<uint8_t>(crc);
  return c;
}

std::string_view GetSignature() { return ">>"; }

Bytes EchoRequest(int index) {
  const auto h = GetHeader(COMMAND_ECHO, index);
  Bytes r;
  r.reserve(h.size() + kTrailerSize);
  r.insert(r.end(), h.begin(), h.end());
  r.push_back('>');
  r.push_back('>');
  return r;
}

Bytes ChatRequest(uint16_t code, int index, std::span<const uint8_t> body) {
  const auto h = GetHeaderChat(code, index);
  const auto c = GetChallenge();
  // The size is fixed up front and `at` moves from part to part. A 3-byte body gives 22 + 16 + 3 +
  // 2 = 43 bytes, with the trailer at 41 and 42.
  Bytes r(h.size() + c.size() + body.size() + kTrailerSize);
  auto at = std::copy(h.begin(), h.end(), r.begin());
  at = std::copy(c.begin(), c.end(), at);
  at = std::copy(body.begin(), body.end(), at);
  at[0] = '>';
  at[1] = '>';
  return r;
}

void UpdateHeaderUdpPackets(Requests& requests) {
  for (auto& r : requests) {
    // This test also skips the empty entries of servers that are not asked; a request of exactly
    // 1024 bytes is not marked.
    if (r.size() <= kLongRequestSize) continue;
    // The CRC starts behind the header, so the length in bytes 14-15 is not part of it and may be
    // written before or after.
    const uint32_t crc = utils::CalcCrc32(std::span<const uint8_t>(r).subspan(kRequestHeaderSize));
    r[6] = static_cast<uint8_t>(crc);
  }
}

bool WriteLengthField(Bytes& request) {
  // The lower bound keeps the subtraction below from wrapping around, and the upper one keeps n
  // within 65535. An echo request of 24 bytes gets the length 2.
  if (request.size() < kRequestHeaderSize || request.size() > kMaxRequestSize) return false;
  const size_t n = request.size() - kRequestHeaderSize;
  request[14] = static_cast<uint8_t>(n >> 8);
  request[15] = static_cast<uint8_t>(n);
  return true;
}

uint16_t RequestCode(std::span<const uint8_t> request) {
  return static_cast<uint16_t>(request[4] << 8 | request[5]);
}

// The top 8 bits are dropped: 0x01020304 is sent as 02 03 04.
void AppendSn(Bytes& out, uint32_t sn) {
  out.push_back(static_cast<uint8_t>(sn >> 16));
  out.push_back(static_cast<uint8_t>(sn >> 8));
  out.push_back(static_cast<uint8_t>(sn));
}

perror::Result<> AppendAn(Bytes& out, std::string_view hex) {
  auto an = utils::HexDecode(hex);
  // Both checks come before the insert, so a failure leaves `out` as it was.
  if (!an) return perror::Fail(an.error());
  if (an->size() != kAnSize) return perror::Fail(perror::ERROR_DECODE_HEX, "An authenticity number must be 16 bytes");
  out.insert(out.end(), an->begin(), an->end());
  return {};
}

void AppendUint16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void AppendUint32(Bytes& out, uint32_t v) {
  AppendUint16(out, static_cast<uint16_t>(v >> 16));
  AppendUint16(out, static_cast<uint16_t>(v));
}

uint32_t ReadSn(std::span<const uint8_t> in, size_t at) {
  return uint32_t{in[at]} << 16 | uint32_t{in[at + 1]} << 8 | in[at + 2];
}

uint16_t ReadUint16(std::span<const uint8_t> in, size_t at) {
  return static_cast<uint16_t>(in[at] << 8 | in[at + 1]);
}

uint32_t ReadUint32(std::span<const uint8_t> in, size_t at) {
  return uint32_t{ReadUint16(in, at)} << 16 | ReadUint16(in, at + 2);
}

std::optional<AnswerHeader> ReadAnswerHeader(std::span<const uint8_t> answer) {
  if (answer.size() < kAnswerHeaderSize) return std::nullopt;
  AnswerHeader h;
  h.index = answer[0];
  h.status = answer[2];
  h.echo = answer[6];
  // This is the size the answer states, not the number of bytes that came: 0, 1, 44 reads as 300.
  h.size = uint32_t{answer[9]} << 16 | uint32_t{answer[10]} << 8 | answer[11];
  return h;
}

// The result is a view into the answer and is valid only as long as those bytes are.
std::span<const uint8_t> AnswerBody(std::span<const uint8_t> answer) {
  return answer.size() <= kAnswerHeaderSize ? std::span<const uint8_t>() : answer.subspan(kAnswerHeaderSize);
}

}  // namespace bd::chatkolva
