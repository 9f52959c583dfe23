/*
 * Merges the bitmaps a server sends into the one kept for it per denomination, charging only
 * growth against its limit. Count walks the merged bitmaps afresh on each call.
 */
#include "internal/kolva/sn_bitmaps.h"

#include <algorithm>

namespace bd::kolva {

RecordsRead SnBitmaps::AddRecords(const logger::Context& ctx, int server, std::span<const uint8_t> body) {
  return ReadBitmapRecords(ctx, server, body, [&](size_t den, std::span<const uint8_t> bitmap) {
    std::vector<uint8_t>& map = maps_[den][server];
    // Only the growth of the server's bitmap costs memory.
    const uint64_t grows = bitmap.size() > map.size() ? bitmap.size() - map.size() : 0;
    if (bytes_[server] + grows > limits_.perServerBytes) {
      logger::L(ctx).Errorf("KOLVA%d sends more than %d bytes of bitmaps: the rest of its answer is ignored", server,
                            limits_.perServerBytes);
      return false;
    }
    // After a 100-byte bitmap, one of 120 bytes for the same denomination charges 20; the new
    // bytes start at zero for the OR.
    bytes_[server] += grows;
    if (grows > 0) map.resize(bitmap.size(), 0);
    for (size_t r = 0; r < bitmap.size(); ++r) map[r] |= bitmap[r];
    return true;
  });
}

size_t SnBitmaps::Count(size_t den) const {
  size_t n = 0;
  ForEach(den, [&](uint32_t, uint32_t) { ++n; });
  return n;
}

}  // namespace bd::kolva
