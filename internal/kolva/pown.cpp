/*
 * Sends coins to the servers batch by batch with their current and proposed numbers, then grades
 * them and adopts the proposed numbers where they passed. Run drives ForEachBatch; ProcessPown
 * handles one batch and returns its output next to any quorum error, and Run merges the outputs
 * into one result.
 */
#include "internal/kolva/pown.h"

#include "internal/kolva/bodies.h"
#include "internal/kolva/commands.h"

namespace bd::kolva {

nlohmann::ordered_json PownOutput::Json() const {
  // The ordered type keeps the keys in the order they are added, with those of WriteJson first.
  nlohmann::ordered_json j;
  WriteJson(j);
  j["wrong_type"] = TotalWrongType;
  j["already_exists"] = TotalAlreadyExists;
  j["coins"] = Coins ? CoinsJson(*Coins) : nlohmann::ordered_json(nullptr);
  j["details"] = DetailsJson(Details);
  return j;
}

BatchOutcome<PownOutput> Pown::ProcessPown(const logger::Context& ctx, std::span<brisel::Brisel> coins) {
  const auto& log = logger::L(ctx);
  auto body = [&](int server) {
    packet::Bytes b;
    b.reserve(coins.size() * kBytesPerCoin);
    // Each server is sent only its own pair of numbers for a coin, so the body has to be built
    // anew for every server.
    for (const auto& c : coins) {
      log.Debugf("KOLVA%d, powning coin %d:%d", server, c.Denomination, c.Sn);
      AppendCoinId(b, c);
      AppendNumber(b, c.Ans[server]);
      AppendNumber(b, c.Pans[server]);
    }
    return b;
  };
  const auto call = CallMixed(
      ctx, {.group = COMMAND_GROUP_AUTH, .command = COMMAND_POWN, .bodyFor = body, .shard = ShardOf(coins)}, coins);

  BatchOutcome<PownOutput> batch{PownOutput{}, call.quorumError};
  batch.output.Coins.emplace();
  for (auto& c : coins) {
    // The grade has to be set before AddGraded and NewCoinOutput read the coin.
    c.Grade();
    c.SetAnsToPansIfPassed();
    batch.output.AddGraded(c);
    batch.output.Coins->push_back(NewCoinOutput(c));
    log.Debugf("Coin %d:%d is %s: %s", c.Denomination, c.Sn, c.GetGradeStatusString(), c.GetPownString());
  }
  return batch;
}

PownOutput Pown::Run(const logger::Context& ctx, std::span<brisel::Brisel> coins) {
  const auto& log = logger::L(ctx);
  log.Debugf("Powning %d coins, batch size %d", coins.size(), BatchSize(kBytesPerCoin));
  PownOutput result;
  ForEachBatch(ctx, coins, kBytesPerCoin, [&](std::span<brisel::Brisel> batch) {
    auto [out, quorumError] = ProcessPown(ctx, batch);
    // A quorum error is recorded but does not end the batch: the callback still gets the coins,
    // and later batches still run.
    if (quorumError) {
      log.Errorf("Failed to process batch: %s", quorumError->Text());
      const auto* coded = quorumError->AsProgramError();
      result.Details.push_back(coded ? coded->Details : std::nullopt);
    }
    if (batchFunction) {
      if (auto ok = batchFunction(ctx, batch); !ok) {
        log.Errorf("Failed to call batch function: %s", ok.error().Text());
        result.AddUnknown(batch);
        result.Details.push_back(GetProgramErrors(ok.error()));
      }
    }
    result.AddGrades(out);
    if (!result.Coins) result.Coins.emplace();
    // ProcessPown fills Coins even without quorum, so out.Coins can be read here without a check.
    result.Coins->insert(result.Coins->end(), out.Coins->begin(), out.Coins->end());
  });
  result.TotalCoins = brisel::GetTotalAmount(coins);
  return result;
}

}  // namespace bd::kolva
