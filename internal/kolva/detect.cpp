/*
 * Asks the servers whether coins are genuine and folds the answers of many batches into one
 * output. Run hands ProcessDetect to FoldChecks, which calls it once per batch; ProcessDetect
 * sends the batch and GradeChecked turns the statuses left in the coins into grades and output
 * entries. FoldChecks takes the check as a function, so another way of proving the coins can use
 * the same folding.
 */
#include "internal/kolva/detect.h"

#include "internal/kolva/bodies.h"
#include "internal/kolva/commands.h"

namespace bd::kolva {

nlohmann::ordered_json DetectOutput::Json() const {
  nlohmann::ordered_json j;
  WriteJson(j);
  j["coins"] = CoinsJson(Coins);
  // The key is written even when no batch failed, with null as its value.
  j["details"] = Details ? DetailsJson(*Details) : nlohmann::ordered_json(nullptr);
  return j;
}

// Each server gets a body of its own, because a coin has a different number for each of them. At
// 21 bytes a coin, 10 coins make 210 bytes. Grading runs even when the quorum failed; it is
// FoldChecks that then keeps those grades out of the totals.
BatchOutcome<DetectOutput> Detect::ProcessDetect(const logger::Context& ctx, std::span<brisel::Brisel> coins) {
  const auto& log = logger::L(ctx);
  auto body = [&](int server) {
    packet::Bytes b;
    b.reserve(coins.size() * kBytesPerCoin);
    for (const auto& c : coins) {
      log.Debugf("KOLVA%d, detecting coin %d:%d", server, c.Denomination, c.Sn);
      AppendCoinId(b, c);
      AppendNumber(b, c.Ans[server]);
    }
    return b;
  };
  const auto call = CallMixed(
      ctx, {.group = COMMAND_GROUP_AUTH, .command = COMMAND_DETECT, .bodyFor = body, .shard = ShardOf(coins)}, coins);

  BatchOutcome<DetectOutput> batch{DetectOutput{}, call.quorumError};
  GradeChecked(ctx, coins, batch.output);
  return batch;
}

void GradeChecked(const logger::Context& ctx, std::span<brisel::Brisel> coins, DetectOutput& out) {
  const auto& log = logger::L(ctx);
  for (auto& c : coins) {
    // The grade has to be set first: the totals, the output entry and the log line below all
    // follow from it.
    c.Grade();
    out.AddGraded(c);
    out.Coins.push_back(NewCoinOutput(c));
    log.Debugf("Coin %d:%d is %s: %s", c.Denomination, c.Sn, c.GetGradeStatusString(), c.GetPownString());
  }
}

perror::Result<DetectOutput> FoldChecks(
    const logger::Context& ctx, const Servant& servant, std::span<brisel::Brisel> coins, size_t bytesPerCoin,
    const std::function<BatchOutcome<DetectOutput>(std::span<brisel::Brisel>)>& check) {
  const auto& log = logger::L(ctx);
  if (coins.empty()) {
    log.Errorf("No coins to detect");
    return perror::Fail(perror::ERROR_NO_COINS, "No coins to detect");
  }
  DetectOutput result;
  Servant::ForEachBatch(ctx, coins, bytesPerCoin, [&](std::span<brisel::Brisel> batch) {
    auto [out, batchError] = check(batch);
    auto& coinsOut = result.Coins;
    // The coins of a batch without quorum are still listed in the output, but their grades are not
    // added to the totals; they count as unknown instead. The list of details is made on the first
    // failure and gets an entry even when the error carries no details, so that a failed batch
    // always leaves its mark there.
    if (batchError) {
      log.Errorf("Failed to process batch: %s", batchError->Text());
      result.AddUnknown(batch);
      coinsOut.insert(coinsOut.end(), out.Coins.begin(), out.Coins.end());
      const auto* coded = batchError->AsProgramError();
      if (!result.Details) result.Details.emplace();
      result.Details->push_back(coded ? coded->Details : std::nullopt);
      return;
    }
    if (servant.batchFunction) {
      if (auto ok = servant.batchFunction(ctx, batch); !ok) {
        log.Errorf("Failed to call batch function: %s", ok.error().Text());
        result.AddUnknown(batch);
        if (!result.Details) result.Details.emplace();
        result.Details->push_back(Servant::GetProgramErrors(ok.error()));
      }
    }
    result.AddGrades(out);
    coinsOut.insert(coinsOut.end(), out.Coins.begin(), out.Coins.end());
  });
  // Taken from the whole input and not from the batches, so coins of failed batches are included.
  result.TotalCoins = brisel::GetTotalAmount(coins);
  return result;
}

perror::Result<DetectOutput> Detect::Run(const logger::Context& ctx, std::span<brisel::Brisel> coins) {
  logger::L(ctx).Debugf("Detecting %d coins, batch size %d", coins.size(), BatchSize(kBytesPerCoin));
  return FoldChecks(ctx, *this, coins, kBytesPerCoin, [&](std::span<brisel::Brisel> batch) {
    return ProcessDetect(ctx, batch);
  });
}

}  // namespace bd::kolva
