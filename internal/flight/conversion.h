#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "internal/brisel/brisel.h"
#include "internal/flight/engine.h"

// What a conversion of legacy coins needs beyond the other flights: what the
// legacy coins are worth, which new coins of the servers' offer replace them
// (one decimal digit of the total per denomination), and the copies that
// propose the numbers the servers make for them in the pick-up.
namespace bd::flight {

// Shards that the current coins are of; every other shard is legacy.
bool IsLegacyShard(uint8_t shard);

// The value of legacy coins of one shard in whole coins: 85.125 a coin for
// shard 2 (the fraction of the sum dropped), else each coin's denomination
// byte, which holds a legacy coin's face value.
uint64_t LegacyTotal(std::span<const Brisel> coins);
// The same for the legacy coins of a conversion's view.
uint64_t LegacyTotalOf(const FlightView& view);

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

// The offer of a shard switch: per denomination index of
// config::AllDenominations, the serial numbers 13 or more servers offered,
// ascending.
using Offer = std::array<std::vector<uint32_t>, 15>;

// The new coins (denomination, serial number) that make `total` whole coins,
// taken from the offer by the digits of the total: smallest denomination
// first, each offered list in its ascending order. None when the offer
// cannot make it.
std::optional<std::vector<std::pair<uint8_t, uint32_t>>> ChooseNewCoins(uint64_t total, const Offer& offer);

// The copy of a new coin before its pick-up leaves: no numbers yet, and as
// proposals the number each server makes for it from its seed.
Brisel PickupCopy(uint8_t denomination, uint32_t sn, std::span<const brisel::Number, kServers> seeds);

// What the seeds of a conversion make of a new coin at each server: the
// pick-up's number as its number, the number a fix on the tickets of the
// others gives it there as its proposal. A file of the coin whose number
// at every server is one of the two was filed by a settling of the flight.
Brisel SeededNumbers(uint8_t denomination, uint32_t sn, std::span<const brisel::Number, kServers> seeds);

// The 16 bytes of each server from which a pick-up's numbers come, from the
// secure random source; all zeros (which no plan uses) when it fails.
std::array<brisel::Number, kServers> FreshSeeds();

// Whether seeds were drawn: none of them is all zeros.
bool HasSeeds(std::span<const brisel::Number> seeds);

}  // namespace bd::flight
