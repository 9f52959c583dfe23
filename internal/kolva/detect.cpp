#include "internal/kolva/detect.h"

#include "internal/kolva/bodies.h"
#include "internal/kolva/commands.h"

namespace bd::kolva {

nlohmann::ordered_json DetectOutput::Json() const {
  nlohmann::ordered_json j;
  WriteJson(j);
  j["coins"] = CoinsJson(Coins);
  j["details"] = Details ? DetailsJson(*Details) : nlohmann::ordered_json(nullptr);
  return j;
}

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
  const CoinCall call = CallCoins(ctx, coins, COMMAND_GROUP_AUTH, COMMAND_DETECT, body);

  BatchOutcome<DetectOutput> batch{DetectOutput{}, call.quorumError};
  for (auto& c : coins) {
    c.Grade();
    batch.output.AddGraded(c);
    batch.output.Coins.push_back(NewCoinOutput(c));
    log.Debugf("Coin %d:%d is %s: %s", c.Denomination, c.Sn, c.GetGradeStatusString(), c.GetPownString());
  }
  return batch;
}

perror::Result<DetectOutput> Detect::Run(const logger::Context& ctx, std::span<brisel::Brisel> coins) {
  const auto& log = logger::L(ctx);
  log.Debugf("Detecting %d coins, batch size %d", coins.size(), BatchSize(kBytesPerCoin));
  if (coins.empty()) {
    log.Errorf("No coins to detect");
    return perror::Fail(perror::ERROR_NO_COINS, "No coins to detect");
  }
  DetectOutput result;
  ForEachBatch(ctx, coins, kBytesPerCoin, [&](std::span<brisel::Brisel> batch) {
    auto [out, quorumError] = ProcessDetect(ctx, batch);
    auto& coinsOut = result.Coins;
    if (quorumError) {
      log.Errorf("Failed to process batch: %s", quorumError->Text());
      result.AddUnknown(batch);
      coinsOut.insert(coinsOut.end(), out.Coins.begin(), out.Coins.end());
      const auto* coded = quorumError->AsProgramError();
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
