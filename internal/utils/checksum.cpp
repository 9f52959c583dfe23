/*
 * Computes CRC-32 in two ways that give the same value, with zlib and bit by bit, and checks the
 * start of a PNG image. BasicPNGChecks returns the offset of the header chunk's CRC, from which
 * the PNG reader walks on, or -1 when the data is no such image.
 */
#include <zlib.h>

#include "internal/utils/utils.h"

namespace bd::utils {

namespace {

constexpr std::array<uint8_t, 8> kPngSignature{137, 80, 78, 71, 13, 10, 26, 10};

uint32_t BigEndian32(std::span<const uint8_t> b) {
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
         static_cast<uint32_t>(b[2]) << 8 | b[3];
}

}  // namespace

uint32_t CalcCrc32(std::span<const uint8_t> data) {
  return static_cast<uint32_t>(crc32_z(crc32_z(0, nullptr, 0), data.data(), data.size()));
}

uint32_t Crc32b(std::span<const uint8_t> data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; bit++) {
      // The subtraction gives a mask of all ones when the low bit is set, else zero, which saves a
      // branch.
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}

int64_t BasicPNGChecks(const logger::Context& ctx, std::span<const uint8_t> bytes) {
  const auto& log = logger::L(ctx);
  if (bytes.size() < 16) {
    log.Debug("Too small length for PNG header");
    return -1;
  }
  if (!std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin())) {
    log.Debug("Invalid header");
    return -1;
  }
  if (bytes[12] != 'I' || bytes[13] != 'H' || bytes[14] != 'D' || bytes[15] != 'R') {
    log.Debug("Invalid signature");
    return -1;
  }
  // 64-bit offsets: a length near 2^32 must not wrap around.
  const uint64_t n = BigEndian32(bytes.subspan(8, 4));
  // Signature, length, type and CRC take 20 bytes. A header of 13 data bytes needs 33 and returns
  // 29.
  if (bytes.size() < n + 20) {
    return -1;
  }
  const uint32_t stored = BigEndian32(bytes.subspan(n + 16, 4));
  if (CalcCrc32(bytes.subspan(12, n + 4)) != stored) {
    log.Debug("Invalid PNG Crc32 checksum");
    return -1;
  }
  return static_cast<int64_t>(n + 16);
}

}  // namespace bd::utils
