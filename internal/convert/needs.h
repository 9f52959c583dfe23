#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "internal/brisel/brisel.h"

// What legacy coins are worth, and how the new coins that replace them are
// chosen: one decimal digit of the total per denomination.
namespace bd::convert {

// Shards that the current coins are of; every other shard is legacy.
bool IsLegacyShard(uint8_t shard);

// The value of legacy coins of one shard in whole coins: 85.125 a coin for
// shard 2 (the fraction of the sum dropped), else each coin's denomination
// byte, which holds a legacy coin's face value.
uint64_t LegacyTotal(std::span<const brisel::Brisel> coins);

// Coins of denomination d (1 to 100000 coins) to take: the digit of the
// total that belongs to it.
struct NeedItem {
  int Count = 0;
  bool Done = false;  // nothing to take
  int Collected = 0;
};
inline constexpr size_t kNeededDenominations = 6;
using Needs = std::array<NeedItem, kNeededDenominations>;

// Denomination d takes digit d + 1 of the total (the units digit for 0).
Needs NeedsOf(uint64_t total);

}  // namespace bd::convert
