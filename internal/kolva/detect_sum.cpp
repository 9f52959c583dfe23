/*
 * Checks coins as a detect does, but sends each server the coin ids followed by a single sum in
 * place of a number per coin. Run leaves batching and folding to FoldChecks, and ProcessDetectSum
 * leaves grading to GradeChecked, so both kinds of check report alike.
 */
#include "internal/kolva/detect_sum.h"

#include "internal/kolva/bodies.h"
#include "internal/kolva/commands.h"

namespace bd::kolva {

BatchOutcome<DetectSumOutput> DetectSum::ProcessDetectSum(const logger::Context& ctx,
                                                          std::span<brisel::Brisel> coins) {
  BatchOutcome<DetectSumOutput> batch;
  // Computed once for the batch, before the bodies are built; each body then picks the sum of its
  // own server.
  const SumArray sums = GetHashValue(coins);
  auto body = [&](int server) {
    packet::Bytes b;
    // The sum is added once per body, not per coin: 10 coins take 5 * 10 + 16 = 66 bytes.
    b.reserve(coins.size() * kBytesPerCoin + 16);
    for (const auto& c : coins) AppendCoinId(b, c);
    b.insert(b.end(), sums[server].begin(), sums[server].end());
    return b;
  };
  const auto call = CallMixed(
      ctx, {.group = COMMAND_GROUP_AUTH, .command = COMMAND_DETECT_SUM, .bodyFor = body, .shard = ShardOf(coins)},
      coins);

  batch.quorumError = call.quorumError;
  GradeChecked(ctx, coins, batch.output);
  return batch;
}

perror::Result<DetectSumOutput> DetectSum::Run(const logger::Context& ctx, std::span<brisel::Brisel> coins) {
  logger::L(ctx).Debugf("Detecting %d coins by their sums, batch size %d", coins.size(), BatchSize(kBytesPerCoin));
  return FoldChecks(ctx, *this, coins, kBytesPerCoin, [&](std::span<brisel::Brisel> batch) {
    return ProcessDetectSum(ctx, batch);
  });
}

}  // namespace bd::kolva
