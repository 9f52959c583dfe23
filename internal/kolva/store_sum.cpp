/*
 * Stores coins in a locker batch by batch and adds up the value taken and the value not taken. Run
 * cuts the coins into batches and ProcessStoreSum sends each one, with a body of its own for each
 * server. The answers leave their marks in the coins themselves, and the grades and both totals
 * are derived from those, so the caller's coins carry the outcome along with the returned sums.
 */
#include "internal/kolva/store_sum.h"

#include "internal/kolva/bodies.h"
#include "internal/kolva/command_call.h"
#include "internal/kolva/commands.h"

namespace bd::kolva {

nlohmann::ordered_json StoreSumOutput::Json() const {
  nlohmann::ordered_json j;
  j["total_stored"] = TotalStored;
  j["total_failed"] = TotalFailed;
  return j;
}

BatchOutcome<StoreSumOutput> StoreSum::ProcessStoreSum(const logger::Context& ctx, std::span<brisel::Brisel> coins,
                                                       const LockerKeys& ans) {
  const auto& log = logger::L(ctx);
  BatchOutcome<StoreSumOutput> batch;
  const SumArray sums = GetHashValue(coins);
  auto body = [&](int server) {
    packet::Bytes b;
    // The 32 covers the 16-byte sum and the 16-byte key: ten coins make 10 * 5 + 32 = 82 bytes.
    b.reserve(coins.size() * kBytesPerCoin + 32);
    for (const auto& c : coins) AppendCoinId(b, c);
    b.insert(b.end(), sums[server].begin(), sums[server].end());
    b.insert(b.end(), ans[server].begin(), ans[server].end());
    return b;
  };
  const auto call =
      CallMixed(ctx, {.group = COMMAND_GROUP_LOCKER, .command = COMMAND_STORE_SUM, .bodyFor = body}, coins);

  batch.quorumError = call.quorumError;
  for (auto& c : coins) {
    // This loop runs after a quorum error too, so each coin of the batch lands in exactly one of
    // the two totals.
    c.Grade();
    (c.IsAuthentic() ? batch.output.TotalStored : batch.output.TotalFailed) += c.GetValue();
    log.Debugf("Coin %d:%d is %s: %s", c.Denomination, c.Sn, c.GetGradeStatusString(), c.GetPownString());
  }
  return batch;
}

perror::Result<StoreSumOutput> StoreSum::Run(const logger::Context& ctx, std::span<brisel::Brisel> coins,
                                             const LockerKeys& ans) {
  const auto& log = logger::L(ctx);
  if (auto healthy = RequireHealthy(ctx); !healthy) return std::unexpected(healthy.error());
  log.Debugf("Storing %d coins in a locker, batch size %d", coins.size(), BatchSize(kBytesPerCoin));
  StoreSumOutput result;
  ForEachBatch(ctx, coins, kBytesPerCoin, [&](std::span<brisel::Brisel> batch) {
    if (!ReadyToSend(ctx, batch)) return;
    auto [out, batchError] = ProcessStoreSum(ctx, batch, ans);
    if (batchError) log.Errorf("Failed to process batch: %s", batchError->Text());
    // A batch that never left the wallet has nothing new to file.
    const bool sent = !batchError || batchError->CodeOr(0) == perror::ERROR_KOLVA_QUORUM;
    if (sent && batchFunction) {
      if (auto ok = batchFunction(ctx, batch); !ok) log.Errorf("Failed to call batch function: %s", ok.error().Text());
    }
    // Added whatever the error or the callback's result, since the sums come from the coins'
    // grades.
    result.TotalStored += out.TotalStored;
    result.TotalFailed += out.TotalFailed;
  });
  return result;
}

}  // namespace bd::kolva
