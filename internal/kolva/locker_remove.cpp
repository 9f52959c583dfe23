/*
 * Withdraws coins from a locker batch by batch. Run checks the servers' health and the proposed
 * numbers before anything is sent, then ProcessRemove sends each batch, grades its coins and
 * updates their numbers in place. A batch that fails does not stop those after it, and the total
 * decides whether the call succeeds.
 */
#include "internal/kolva/locker_remove.h"

#include "internal/kolva/bodies.h"
#include "internal/kolva/command_call.h"
#include "internal/kolva/commands.h"

namespace bd::kolva {

BatchOutcome<RemoveOutput> Remove::ProcessRemove(const logger::Context& ctx, std::span<brisel::Brisel> coins,
                                                 const LockerKeys& ans) {
  const auto& log = logger::L(ctx);
  // For three coins the body is 16 + 3 * 21 = 79 bytes. Each server gets its own key and its own
  // proposed numbers, so the body is built per server.
  auto body = [&](int server) {
    packet::Bytes b(ans[server].begin(), ans[server].end());
    b.reserve(b.size() + coins.size() * kBytesPerCoin);
    for (const auto& c : coins) {
      AppendCoinId(b, c);
      AppendNumber(b, c.Pans[server]);
    }
    return b;
  };
  const auto call =
      CallMixed(ctx, {.group = COMMAND_GROUP_LOCKER, .command = COMMAND_LOCKER_REMOVE, .bodyFor = body}, coins);

  BatchOutcome<RemoveOutput> batch{RemoveOutput{}, call.quorumError};
  for (auto& c : coins) {
    c.Grade();
    // This runs for each coin, authentic or not: one passed by 13 servers takes its new number on
    // those 13 but adds nothing to the total.
    c.SetAnsToPansIfPassed();
    if (c.IsAuthentic()) batch.output.TotalRemoved += c.GetValue();
    log.Debugf("Coin %d:%d is %s: %s", c.Denomination, c.Sn, c.GetGradeStatusString(), c.GetPownString());
  }
  return batch;
}

perror::Result<RemoveOutput> Remove::Run(const logger::Context& ctx, std::span<brisel::Brisel> coins,
                                         const LockerKeys& ans) {
  const auto& log = logger::L(ctx);
  if (auto healthy = RequireHealthy(ctx); !healthy) return std::unexpected(healthy.error());
  if (auto ok = RequireProposedNumbers(ctx, coins); !ok) return std::unexpected(ok.error());
  log.Debugf("Removing %d coins from a locker, batch size %d", coins.size(), BatchSize(kBytesPerCoin));
  RemoveOutput result;
  ForEachBatch(ctx, coins, kBytesPerCoin, [&](std::span<brisel::Brisel> batch) {
    if (beforeBatch) {
      if (auto ready = beforeBatch(ctx, batch); !ready) {
        log.Errorf("A batch of %d coins is not sent: %s", batch.size(), ready.error().Text());
        // This return leaves only the current batch; the loop goes on with the next.
        return;
      }
    }
    auto [out, quorumError] = ProcessRemove(ctx, batch, ans);
    // A missed quorum is only logged, since the callback must still see numbers that some servers
    // have already changed.
    if (quorumError) log.Errorf("Failed to process batch: %s", quorumError->Text());
    if (batchFunction) {
      if (auto ok = batchFunction(ctx, batch); !ok) log.Errorf("Failed to call batch function: %s", ok.error().Text());
    }
    result.TotalRemoved += out.TotalRemoved;
  });
  // The total is also zero when each batch was held back by beforeBatch, and the caller gets the
  // same error then.
  if (result.TotalRemoved == 0) {
    log.Errorf("No coins were withdrawn");
    return perror::Fail(perror::ERROR_NO_COINS, "No coins were withdrawn. The code is used");
  }
  return result;
}

}  // namespace bd::kolva
