#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "internal/kolva/servant.h"
#include "internal/kolva/sn_votes.h"
#include "internal/logger/logger.h"

// Every serial number that each server holds, per denomination, kept the way
// the servers send it: one bitmap per server and denomination, bit k (value
// 2^k) of byte r standing for serial number 8r + k. A denomination with
// millions of numbers on 25 servers costs 25 bitmaps of an eighth of a byte
// per possible number, not one map node per number; the servers that hold a
// number are gathered only while the numbers are walked.
namespace bd::kolva {

struct SnBitmapLimits {
  // The most bitmap bytes one server's answer may bring in all. Serial
  // numbers run from 1 to 16777216, so a whole denomination fits in 2 MiB.
  uint64_t perServerBytes = uint64_t{1} << 22;
};

class SnBitmaps {
 public:
  explicit SnBitmaps(SnBitmapLimits limits = SnBitmapLimits()) : limits_(limits) {}

  // Reads the records of one server's answer into its bitmaps; two records
  // of one denomination add up. Records read before a stop are kept; a
  // server whose bitmaps would outgrow the limit stops there (Malformed).
  RecordsRead AddRecords(const logger::Context& ctx, int server, std::span<const uint8_t> body);

  // Calls fn(sn, mask) for every serial number of denomination index `den`
  // that at least one server holds, ascending; bit i of the mask is set when
  // server i holds it.
  template <class F>
  void ForEach(size_t den, F&& fn) const {
    const auto& maps = maps_[den];
    size_t length = 0;
    for (const auto& m : maps) length = std::max(length, m.size());
    std::array<uint8_t, kServers> bytes{};
    for (size_t r = 0; r < length; ++r) {
      uint8_t any = 0;
      for (int i = 0; i < kServers; ++i) {
        bytes[i] = r < maps[i].size() ? maps[i][r] : 0;
        any |= bytes[i];
      }
      for (int k = 0; any != 0 && k < 8; ++k) {
        if (((any >> k) & 1) == 0) continue;
        uint32_t mask = 0;
        for (int i = 0; i < kServers; ++i) mask |= uint32_t{(bytes[i] >> k) & 1u} << i;
        fn(static_cast<uint32_t>(8 * r + k), mask);
      }
    }
  }

  // How many serial numbers of denomination index `den` some server holds.
  size_t Count(size_t den) const;

 private:
  SnBitmapLimits limits_;
  std::array<std::array<std::vector<uint8_t>, kServers>, kDenominationCount> maps_;
  std::array<uint64_t, kServers> bytes_{};
};

}  // namespace bd::kolva
