/*
 * Turns a chat coin into the bytes of its file and back. Writing goes through GetData, which joins
 * GetHeader and GetContentData and stops at the first part that fails. Reading goes from
 * NewFromFile to NewFromBinary, which checks sizes and header fields before it fills a coin, and
 * ends by deriving the letters and the grade. Statuses pass through one pair of mappings,
 * StatusFromCode and CodeFromStatus, two codes to a byte.
 */
#include <algorithm>

#include <fmt/format.h>

#include "internal/chat/chatcoin/chatcoin.h"
#include "internal/utils/utils.h"

// The binary form of the chat coin (".chat.id.bin"). Numbers are big-endian.
//
//   header  0 format type, 1 OrmelID (0), 2-3 coin id, 4 split number,
//           5 encryption type (0), 6-14 password hash, 15 flags (written 0),
//           16-31 receipt id
//   body    0-2 serial number, 3-15 statuses (two 4-bit codes a byte),
//           16-415 the 25 authenticity numbers, 416-815 the 25 proposed
//           numbers (read only)
namespace bd::chat::chatcoin {

namespace cfg = bd::config;

namespace {

constexpr size_t kSnSize = 3;
constexpr size_t kNumbersOffset = kSnSize + kStatusBytes;  // 16
// 16 + 25 * 16 = 416, which is also kBodySize: the proposed numbers start where the short body
// ends.
constexpr size_t kPansOffset = kNumbersOffset + kServers * kNumberSize;  // 416
constexpr size_t kPasswordHashSize = 9;

// `hex` decoded to exactly `size` bytes, appended to `out`.
perror::Result<> AppendHex(Bytes& out, std::string_view hex, size_t size, std::string_view what) {
  auto bytes = utils::HexDecode(hex);
  if (!bytes) return perror::Fail(bytes.error());
  // The fields are plain text that a caller can set, so the length is checked after decoding: 32
  // digits give the 16 bytes of a number, 30 give 15 and are refused. A wrong length would shift
  // whatever follows it in the file.
  if (bytes->size() != size) {
    return perror::Fail(perror::ERROR_DECODE_HEX,
                        std::string(what) + " must be " + std::to_string(size) + " bytes");
  }
  out.insert(out.end(), bytes->begin(), bytes->end());
  return {};
}

}  // namespace

config::Verdict StatusFromCode(uint8_t code) {
  switch (code) {
    case BINARY_POWN_STATUS_UNTRIED: return cfg::KOLVA_STATUS_UNTRIED;
    case BINARY_POWN_STATUS_PASS: return cfg::KOLVA_STATUS_PASS;
    case BINARY_POWN_STATUS_ERROR: return cfg::KOLVA_STATUS_ERROR;
    case BINARY_POWN_STATUS_FAILED: return cfg::KOLVA_STATUS_FAIL;
    case BINARY_POWN_STATUS_NETWORK: return cfg::KOLVA_STATUS_NORESPONSE;
    // A code such as 0x1 reads as an error, and CodeFromStatus then writes it as 0xE, so an
    // unknown code does not survive a round trip.
    default: return cfg::KOLVA_STATUS_ERROR;
  }
}

uint8_t CodeFromStatus(config::Verdict status) {
  if (status == cfg::KOLVA_STATUS_UNTRIED) return BINARY_POWN_STATUS_UNTRIED;
  if (status == cfg::KOLVA_STATUS_PASS) return BINARY_POWN_STATUS_PASS;
  if (status == cfg::KOLVA_STATUS_FAIL) return BINARY_POWN_STATUS_FAILED;
  if (status == cfg::KOLVA_STATUS_NORESPONSE) return BINARY_POWN_STATUS_NETWORK;
  return BINARY_POWN_STATUS_ERROR;  // error, and any value outside the table
}

std::array<uint8_t, kStatusBytes> Brisel::EncodeBinaryPowns() const {
  std::array<uint8_t, kStatusBytes> out{};
  // 13 bytes hold 26 codes for 25 servers. In the last byte k is 12: server 24 takes the high
  // half, and index 25 would be past the end of Statuses, hence the 0. Server 0 passed and server
  // 1 failed gives 0xAF.
  for (int k = 0; k < static_cast<int>(kStatusBytes); ++k) {
    const uint8_t high = CodeFromStatus(Statuses[2 * k]);
    const uint8_t low = 2 * k + 1 < kServers ? CodeFromStatus(Statuses[2 * k + 1]) : 0;
    out[k] = static_cast<uint8_t>(high << 4 | low);
  }
  return out;
}

perror::Result<Bytes> Brisel::GetHeader() const {
  Bytes h{formatType, ormelId, coinID1, coinID2, splitNumber, encryptionType};
  if (auto ok = AppendHex(h, passwordHash, kPasswordHashSize, "The password hash"); !ok) {
    return perror::Fail(ok.error());
  }
  // This byte sits at offset 15, after 6 single bytes and 9 of password hash; the 16 bytes of
  // receipt id then complete the 32.
  h.push_back(0);  // flags
  if (auto ok = AppendHex(h, receiptId, kNumberSize, "The receipt id"); !ok) return perror::Fail(ok.error());
  return h;
}

perror::Result<Bytes> Brisel::GetContentData() const {
  // The file has three bytes for the serial number, and the casts below would silently drop the
  // top byte of a larger one: 0x01000002 would be written as 2.
  if (Sn == 0 || Sn > kMaxSn) return perror::Fail(perror::ERROR_INVALID_SERIAL_NUMBER, "Invalid serial Number");
  Bytes b{static_cast<uint8_t>(Sn >> 16), static_cast<uint8_t>(Sn >> 8), static_cast<uint8_t>(Sn)};
  const auto powns = EncodeBinaryPowns();
  b.insert(b.end(), powns.begin(), powns.end());
  for (const auto& an : Ans) {
    if (auto ok = AppendHex(b, an, kNumberSize, "An authenticity number"); !ok) return perror::Fail(ok.error());
  }
  return b;
}

// A failed part is returned as it is, since both parts share this method's result type. Pans is
// left out, so a coin read from an 816-byte body is written with 416.
perror::Result<Bytes> Brisel::GetData() const {
  auto header = GetHeader();
  if (!header) return header;
  auto body = GetContentData();
  if (!body) return body;
  Bytes data;
  data.reserve(header->size() + body->size());
  data.insert(data.end(), header->begin(), header->end());
  data.insert(data.end(), body->begin(), body->end());
  return data;
}

perror::Result<Brisel> NewFromBinary(const logger::Context& ctx, std::span<const uint8_t> header,
                                     std::span<const uint8_t> body) {
  // Both sizes are settled before any byte is read, because the reads below use fixed offsets with
  // no checks of their own.
  if (header.size() != kHeaderSize) {
    return perror::Fail(perror::ERROR_INVALID_HEADER_SIZE, fmt::format("Header is not {} bytes", kHeaderSize));
  }
  if (body.size() != kBodySize && body.size() != kBodyWithPansSize) {
    return perror::Fail(perror::ERROR_INVALID_COIN_BODY_SIZE, "Coin body must be 416 or 816 bytes");
  }
  const bool withPans = body.size() == kBodyWithPansSize;
  const auto& log = logger::L(ctx);
  log.Debugf("Got body size %d (header size %d) bytes with pans %s", body.size(), kHeaderSize,
             withPans ? "true" : "false");
  if (header[1] != 0) return perror::Fail(perror::ERROR_COIN_INVALID_LOCATION, "Unsupported OrmelID");
  if (header[5] != 0) return perror::Fail(perror::ERROR_UNSUPPORTED_ENCRYPTION_TYPE, "Unsupported Encryption Type");

  Brisel c;
  c.Sn = utils::GetUint24(body);
  // Three bytes cannot exceed kMaxSn, so zero is the one value left to refuse.
  if (c.Sn == 0) return perror::Fail(perror::ERROR_INVALID_SERIAL_NUMBER, "Invalid serial Number");
  for (int k = 0; k < static_cast<int>(kStatusBytes); ++k) {
    const uint8_t b = body[kSnSize + k];
    c.Statuses[2 * k] = StatusFromCode(b >> 4);
    // The low half of the last byte belongs to no server and is skipped, whatever it holds.
    if (2 * k + 1 < kServers) c.Statuses[2 * k + 1] = StatusFromCode(b & 0x0F);
  }
  for (int i = 0; i < kServers; ++i) {
    c.Ans[i] = utils::HexEncode(body.subspan(kNumbersOffset + i * kNumberSize, kNumberSize));
    // A short body has no bytes at kPansOffset, so reading there would run past its end.
    c.Pans[i] = withPans ? utils::HexEncode(body.subspan(kPansOffset + i * kNumberSize, kNumberSize)) : "";
  }
  c.formatType = header[0];
  c.ormelId = 0;
  c.coinID1 = header[2];
  c.coinID2 = header[3];
  c.splitNumber = header[4];
  c.encryptionType = 0;
  c.flags = header[15];
  c.passwordHash = utils::HexEncode(header.subspan(6, kPasswordHashSize));
  c.receiptId = utils::HexEncode(header.subspan(16, kNumberSize));
  // The letters and the grade come last because both are worked out from Statuses.
  c.PownString = c.GetPownString();
  c.Grade();
  log.Debugf("Got coin %d: %s, %s", c.Sn, c.PownString, c.GetGradeStatusString());
  return c;
}

perror::Result<Brisel> NewFromFile(const logger::Context& ctx, std::span<const uint8_t> file) {
  // Taking the first 32 bytes of a shorter span is undefined, so this comes first. A file of
  // exactly 32 bytes passes here with an empty body, which NewFromBinary then refuses by its size.
  if (file.size() < kHeaderSize) {
    return perror::Fail(perror::ERROR_INVALID_HEADER_SIZE, fmt::format("Header is not {} bytes", kHeaderSize));
  }
  return NewFromBinary(ctx, file.first(kHeaderSize), file.subspan(kHeaderSize));
}

}  // namespace bd::chat::chatcoin
