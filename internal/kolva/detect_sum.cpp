#include "internal/kolva/detect_sum.h"

#include "internal/kolva/bodies.h"
#include "internal/kolva/commands.h"

namespace bd::kolva {

BatchOutcome<DetectSumOutput> DetectSum::ProcessDetectSum(const logger::Context& ctx,
                                                          std::span<brisel::Brisel> coins) {
  const auto& log = logger::L(ctx);
  BatchOutcome<DetectSumOutput> batch;
  auto sums = GetHashValue(ctx, coins);
  if (!sums) {
    batch.quorumError = sums.error();
    for (const auto& c : coins) batch.output.Coins.push_back(NewCoinOutput(c));
    return batch;
  }
  auto body = [&](int server) {
    packet::Bytes b;
    b.reserve(coins.size() * kBytesPerCoin + 16);
    for (const auto& c : coins) AppendCoinId(b, c);
    b.insert(b.end(), (*sums)[server].begin(), (*sums)[server].end());
    return b;
  };
  const CoinCall call = CallCoins(ctx, coins, COMMAND_GROUP_AUTH, COMMAND_DETECT_SUM, body);

  batch.quorumError = call.quorumError;
  for (auto& c : coins) {
    c.Grade();
    batch.output.AddGraded(c);
    batch.output.Coins.push_back(NewCoinOutput(c));
    log.Debugf("Coin %d:%d is %s: %s", c.Denomination, c.Sn, c.GetGradeStatusString(), c.GetPownString());
  }
  return batch;
}

perror::Result<DetectSumOutput> DetectSum::Run(const logger::Context& ctx, std::span<brisel::Brisel> coins) {
  const auto& log = logger::L(ctx);
  log.Debugf("Detecting %d coins by their sums, batch size %d", coins.size(), BatchSize(kBytesPerCoin));
  if (coins.empty()) {
    log.Errorf("No coins to detect");
    return perror::Fail(perror::ERROR_NO_COINS, "No coins to detect");
  }
  DetectSumOutput result;
  ForEachBatch(ctx, coins, kBytesPerCoin, [&](std::span<brisel::Brisel> batch) {
    auto [out, batchError] = ProcessDetectSum(ctx, batch);
    auto& coinsOut = result.Coins;
    if (batchError) {
      log.Errorf("Failed to process batch: %s", batchError->Text());
      result.AddUnknown(batch);
      coinsOut.insert(coinsOut.end(), out.Coins.begin(), out.Coins.end());
      const auto* coded = batchError->AsProgramError();
      if (!result.Details) result.Details.emplace();
      result.Details->push_back(coded ? coded->Details : std::nullopt);
      return;
    }
    if (batchFunction) {
      if (auto ok = batchFunction(ctx, batch); !ok) {
        log.Errorf("Failed to call batch function: %s", ok.error().Text());
        result.AddUnknown(batch);
        if (!result.Details) result.Details.emplace();
        result.Details->push_back(GetProgramErrors(ok.error()));
      }
    }
    result.AddGrades(out);
    coinsOut.insert(coinsOut.end(), out.Coins.begin(), out.Coins.end());
  });
  result.TotalCoins = brisel::GetTotalAmount(coins);
  return result;
}

}  // namespace bd::kolva
