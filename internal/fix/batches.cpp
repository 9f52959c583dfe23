/*
 * Groups coins by the servers that failed or erred on them, and prepares the copies that go in
 * flight before a fix. MakeBatches fills the per-server lists; DistinctCoins, InFlight and
 * CalcTotalBatch read them back. Batches hold pointers into the caller's coins, so those records
 * must outlive them.
 */
#include <map>
#include <set>

#include "internal/fix/fix.h"
#include "internal/kolva/fix.h"

// How the fracked coins of a wallet are cut into batches, and how a batch's
// coins are told apart.
namespace bd::fix {

namespace {

bool NeedsFix(config::Verdict v) { return v == config::KOLVA_STATUS_FAIL || v == config::KOLVA_STATUS_ERROR; }

// Denomination in the high 32 bits, serial number in the low: denomination 1 with Sn 5 gives
// 0x100000005.
uint64_t KeyOf(const brisel::Brisel& c) { return (static_cast<uint64_t>(c.Denomination) << 32) | c.Sn; }

}  // namespace

std::vector<brisel::Brisel*> DistinctCoins(const FixBatch& batch) {
  std::vector<brisel::Brisel*> out;
  std::set<uint64_t> seen;
  for (const auto& [server, coins] : batch.CoinsPerKolva) {
    for (auto* c : coins) {
      if (seen.insert(KeyOf(*c)).second) out.push_back(c);
    }
  }
  return out;
}

std::vector<FixBatch> MakeBatches(std::span<brisel::Brisel* const> coins, size_t maxCoins) {
  if (maxCoins == 0) maxCoins = 1;
  std::vector<FixBatch> batches;
  size_t placed = 0;
  for (auto* coin : coins) {
    // Only listed coins advance `placed`: with maxCoins 2, the third listed coin has 2 / 2 = 1 and
    // opens the second batch.
    const size_t number = placed / maxCoins;
    bool listed = false;
    for (int r = 0; r < kolva::kServers; ++r) {
      if (!NeedsFix(coin->Statuses[r])) continue;
      if (!listed && number == batches.size()) batches.emplace_back();
      batches[number].CoinsPerKolva[r].push_back(coin);
      listed = true;
    }
    if (listed) ++placed;
  }
  return batches;
}

std::vector<brisel::Brisel> InFlight(const FixBatch& batch, std::span<brisel::Brisel* const> coins,
                                     const std::map<int, std::string>& seeds) {
  std::vector<brisel::Brisel> copies;
  std::map<uint64_t, size_t> at;
  for (const auto* c : coins) {
    // An index, since push_back may move the copies.
    at[KeyOf(*c)] = copies.size();
    copies.push_back(*c);
    copies.back().Pans = c->Ans;
  }
  for (const auto& [server, listed] : batch.CoinsPerKolva) {
    const auto seed = seeds.find(server);
    // Without a readable seed, the proposals for this server stay the coin's own numbers.
    if (seed == seeds.end()) continue;
    const auto pg = brisel::NumberFromHex(seed->second);
    if (!pg) continue;
    for (const auto* c : listed) {
      auto it = at.find(KeyOf(*c));
      if (it == at.end()) continue;
      brisel::Brisel& copy = copies[it->second];
      copy.SetPan(static_cast<size_t>(server), brisel::FixedNumber(server, copy.Denomination, copy.Sn, *pg));
    }
  }
  return copies;
}

uint64_t Fixer::CalcTotalBatch(const FixBatch& batch) {
  uint64_t total = 0;
  // Summing the server lists directly would count a coin failed by three servers three times.
  for (const auto* c : DistinctCoins(batch)) total += c->GetValue();
  return total;
}

}  // namespace bd::fix
