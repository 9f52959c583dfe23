/*
 * Values legacy coins and splits the total into decimal digits, one per denomination.
 */
#include "internal/convert/needs.h"

#include "internal/config/constants.h"
#include "internal/utils/utils.h"

namespace bd::convert {

bool IsLegacyShard(uint8_t shard) { return shard != config::COIN_SHARDID_UNKNOWN && shard != config::COIN_SHARDID_NEW; }

uint64_t LegacyTotal(std::span<const brisel::Brisel> coins) {
  if (coins.empty()) return 0;
  // 85.125 = 681 / 8: the sum is exact in whole numbers.
  if (coins.front().SplitNumber == config::COIN_SHARDID_QX2) return coins.size() * 681 / 8;
  uint64_t total = 0;
  for (const auto& c : coins) total += c.Denomination;
  return total;
}

Needs NeedsOf(uint64_t total) {
  Needs needs;
  for (size_t d = 0; d < kNeededDenominations; ++d) {
    // A total of 305 gives counts 5, 0, 3, 0, 0, 0. Digits past the sixth are dropped, so the
    // total must stay below 1000000.
    needs[d].Count = utils::GetDigit(total, static_cast<int>(d) + 1);
    needs[d].Done = needs[d].Count == 0;
  }
  return needs;
}

}  // namespace bd::convert
