// PNG images that carry a stack in a chunk of type "tMVq". The chunks are
// walked from the header chunk to the end of the data; only the coin chunk's
// CRC is checked.
#include <array>
#include <string_view>

#include "internal/unpacker/unpacker.h"
#include "internal/utils/utils.h"

namespace bd::unpacker {

namespace {

constexpr std::string_view kCoinChunk = "tMVq";

uint32_t BigEndian32(Data data, uint64_t at) {
  return (uint32_t{data[at]} << 24) | (uint32_t{data[at + 1]} << 16) | (uint32_t{data[at + 2]} << 8) | data[at + 3];
}

perror::Result<Coins> NotFound() {
  return perror::Fail(perror::ERROR_NO_BRISELS_IN_STACK, "Coin not found in the PNG file");
}

}  // namespace

PNGUnpacker::PNGUnpacker(size_t maxCoins) : maxCoins_(maxCoins) {}

perror::Result<Coins> PNGUnpacker::Unpack(const logger::Context& ctx, Data data) const {
  const auto& log = logger::L(ctx);
  const int64_t start = utils::BasicPNGChecks(ctx, data);
  if (start < 0) return perror::Fail(perror::ERROR_UNPACKER_NOT_MATCH, "No match");

  // p stands at the CRC field of the chunk before the one looked at: that
  // chunk's length is at p + 4, its type at p + 8, its data at p + 12 and
  // its CRC at p + 12 + L. 64-bit offsets: a length near 2^32 cannot wrap.
  const uint64_t size = data.size();
  uint64_t p = static_cast<uint64_t>(start);
  while (true) {
    if (p + 12 > size) return NotFound();  // no whole length and type left
    const uint64_t len = BigEndian32(data, p + 4);
    const std::string_view type(reinterpret_cast<const char*>(data.data() + p + 8), 4);
    if (type == kCoinChunk) {
      if (p + 16 + len > size) return NotFound();
      const uint32_t stored = BigEndian32(data, p + 12 + len);
      if (utils::CalcCrc32(data.subspan(p + 8, len + 4)) != stored) {
        log.Debug("CRC32 is incorrect");
        return perror::Fail(perror::ERROR_PNG_SIGNATURE, "Invalid PNG signature");
      }
      const Data stack = data.subspan(p + 12, len);
      auto asJson = UnmarshalJson(ctx, stack, maxCoins_);
      if (asJson || asJson.error().CodeOr(0) == perror::ERROR_UNPACK) return asJson;
      log.Debug("Not JSON. Trying binary format in the PNG file");
      auto coins = UnmarshalBinary(ctx, stack);
      if (coins) return coins;
      return perror::Fail(perror::ERROR_VALIDATE, "Invalid stack in the PNG file. " + coins.error().Text());
    }
    p += len + 12;  // every chunk takes its length plus 12 bytes
    if (p > size) return NotFound();
  }
}

}  // namespace bd::unpacker
