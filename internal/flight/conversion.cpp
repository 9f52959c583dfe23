/*
 * Turns the worth of legacy coins into a choice of new coins, and derives the numbers those coins
 * take from one seed per server. The total of the readable legacy copies is split into decimal
 * digits, and the digits decide how many offered coins of each denomination are taken. Nothing
 * here touches disk or servers: state goes in and out through arguments and results.
 */
#include "internal/flight/conversion.h"

#include <algorithm>

#include "internal/config/config.h"
#include "internal/utils/utils.h"

namespace bd::flight {

namespace {

constexpr uint64_t kUnitsPerCoin = 100000000;

}  // namespace

bool IsLegacyShard(uint8_t shard) { return shard != config::COIN_SHARDID_UNKNOWN && shard != config::COIN_SHARDID_NEW; }

uint64_t LegacyTotal(std::span<const Brisel> coins) {
  // Also guards front(), whose shard stands for the whole span, so shards must not be mixed.
  if (coins.empty()) return 0;
  // 85.125 = 681 / 8: the sum is exact in whole numbers.
  if (coins.front().SplitNumber == config::COIN_SHARDID_QX2) return coins.size() * 681 / 8;
  uint64_t total = 0;
  for (const auto& c : coins) total += c.Denomination;
  return total;
}

uint64_t LegacyTotalOf(const FlightView& view) {
  std::vector<Brisel> legacy;
  for (const auto& c : view.coins) {
    // A copy that does not read adds nothing, so the total can fall short of the coins recorded.
    if (c.coin.role == wallets::Role::Legacy && c.copy.Read()) legacy.push_back(c.copy.coin);
  }
  return LegacyTotal(legacy);
}

Needs NeedsOf(uint64_t total) {
  Needs needs;
  for (size_t d = 0; d < kNeededDenominations; ++d) {
    needs[d].Count = utils::GetDigit(total, static_cast<int>(d) + 1);
    needs[d].Done = needs[d].Count == 0;
  }
  return needs;
}

// For 250 it takes five coins of code 1, then two of code 2. With only four of code 1 offered it
// ends at 240 and returns none, as no other denomination fills the gap. A total of 0 also gives
// none.
std::optional<std::vector<std::pair<uint8_t, uint32_t>>> ChooseNewCoins(uint64_t total, const Offer& offer) {
  Needs needs = NeedsOf(total);
  const uint64_t wanted = total * kUnitsPerCoin;
  uint64_t collected = 0;
  std::vector<std::pair<uint8_t, uint32_t>> chosen;
  for (size_t d = 0; d < offer.size() && d < config::AllDenominations.size(); ++d) {
    const uint8_t code = config::AllDenominations[d];
    // Keeps the index into needs within its six entries.
    if (code >= kNeededDenominations) continue;
    NeedItem& need = needs[code];
    if (need.Done) continue;
    for (const uint32_t sn : offer[d]) {
      chosen.emplace_back(code, sn);
      ++need.Collected;
      collected += brisel::GetBalancePartByDenominationCode(code);
      if (collected >= wanted) return chosen;
      if (need.Collected >= need.Count) break;
    }
  }
  return std::nullopt;
}

Brisel PickupCopy(uint8_t denomination, uint32_t sn, std::span<const brisel::Number, kServers> seeds) {
  Brisel coin = brisel::NewFromData(config::COIN_ID, denomination, sn, "");
  for (int r = 0; r < kServers; ++r) coin.SetPan(r, brisel::PickupNumber(denomination, sn, seeds[r]));
  coin.Grade();
  coin.SetPownStringFromDetectStatus();
  return coin;
}

Brisel SeededNumbers(uint8_t denomination, uint32_t sn, std::span<const brisel::Number, kServers> seeds) {
  Brisel coin = brisel::NewFromData(config::COIN_ID, denomination, sn, "");
  for (int r = 0; r < kServers; ++r) {
    // The same number that PickupCopy proposes, so both must be given the same seeds.
    coin.SetAn(r, brisel::PickupNumber(denomination, sn, seeds[r]));
    coin.SetPan(r, brisel::FixedNumber(r, denomination, sn, seeds[r]));
  }
  return coin;
}

std::array<brisel::Number, kServers> FreshSeeds() {
  std::array<brisel::Number, kServers> seeds{};
  for (auto& seed : seeds) {
    auto drawn = brisel::GeneratePan();
    // One failed draw discards the seeds already drawn, so HasSeeds rejects the result.
    if (!drawn) return {};
    seed = *drawn;
  }
  return seeds;
}

bool HasSeeds(std::span<const brisel::Number> seeds) {
  if (seeds.size() != static_cast<size_t>(kServers)) return false;
  return std::none_of(seeds.begin(), seeds.end(), [](const brisel::Number& n) { return n == brisel::kZeroNumber; });
}

}  // namespace bd::flight
