#include "internal/health/health.h"

#include "internal/config/config.h"
#include "internal/fix/fix.h"
#include "internal/kolva/detect.h"
#include "internal/utils/utils.h"
#include "internal/wallets/in_flight.h"
#include "internal/wallets/refile.h"

namespace bd::health {

nlohmann::ordered_json HealthResult::Json() const {
  nlohmann::ordered_json j;
  j["total_coins"] = TotalCoinsFloat;
  j["total_checked"] = TotalCheckedCoinsFloat;
  j["total_authentic"] = TotalAuthenticFloat;
  j["total_already_fracked"] = TotalAlreadyFrackedFloat;
  j["total_already_limbo"] = TotalAlreadyLimboFloat;
  j["total_fracked"] = TotalFrackedFloat;
  j["total_counterfeit"] = TotalCounterfeitFloat;
  j["total_limbo"] = TotalLimboFloat;
  j["total_errors"] = TotalErrorsFloat;
  j["total_unknown"] = TotalUnknownFloat;
  j["coins"] = kolva::CoinsJson(Coins);
  // Only when a flight waits: the answer is otherwise as it always was.
  if (!FlightsWaiting.empty()) j["flights_waiting"] = FlightsWaiting;
  return j;
}

Healther::Healther(tasks::ProgressChannel channel, tasks::TaskPtr task)
    : progressChannel(std::move(channel)), Task(std::move(task)) {}

perror::Result<HealthResult> Healther::HealthCheck(const logger::Context& ctx, std::string_view name) {
  const auto& log = logger::L(ctx);
  if (auto ok = wallets::RequireLocked(ctx, name, "the health check"); !ok) return perror::Fail(ok.error());
  // Exchanges left in flight are settled first: a coin given up in one
  // that the servers applied still lies in "Bank" until its copy in
  // "Limbo" is settled, and judged before that it would be condemned.
  std::vector<std::string> waiting;
  if (auto recovered = fix::FixLost(progressChannel, Task).Run(ctx, name); !recovered) {
    log.Errorf("Failed to fix limbo: %s", recovered.error().Text());
    waiting.push_back("the limbo recovery could not run: " + recovered.error().Text());
  } else {
    waiting = recovered->Waiting;
  }
  auto loaded = wallets::Load(ctx, name, true);
  if (!loaded) {
    log.Errorf("Failed to load wallet: %s", loaded.error().Text());
    return perror::Fail(loaded.error());
  }
  Wallet = std::move(*loaded);
  // A coin whose flight the recovery left open is not judged: the servers
  // split on it until that flight is settled.
  wallets::SetAsideInFlight(ctx, *Wallet);

  HealthResult result;
  result.FlightsWaiting = std::move(waiting);
  std::vector<brisel::Brisel> check;
  for (auto& [denomination, coins] : Wallet->CoinsByDenomination) {
    for (auto& coin : coins) {
      const uint64_t value = coin.GetValue();
      result.TotalCoins += value;
      if (auto ok = Wallet->ReadCoin(ctx, coin); !ok) {
        log.Warnf("Failed to read coin %d: %s", coin.Sn, ok.error().Text());
        result.TotalErrors += value;
        continue;
      }
      if (coin.Folder == wallets::kFracked) {
        result.TotalAlreadyFracked += value;
      } else if (coin.Folder == wallets::kLimbo) {
        result.TotalAlreadyLimbo += value;
      } else {
        check.push_back(coin);
        result.TotalCheckedCoins += value;
      }
    }
  }
  result.TotalCoinsFloat = utils::GetBalanceFloat(result.TotalCoins);
  result.TotalErrorsFloat = utils::GetBalanceFloat(result.TotalErrors);
  result.TotalAlreadyFrackedFloat = utils::GetBalanceFloat(result.TotalAlreadyFracked);
  result.TotalAlreadyLimboFloat = utils::GetBalanceFloat(result.TotalAlreadyLimbo);
  result.TotalCheckedCoinsFloat = utils::GetBalanceFloat(result.TotalCheckedCoins);

  if (Task) {
    // The detect command cuts the batches; the task counts 25 units a batch.
    const auto batch = static_cast<int64_t>(kolva::Servant::BatchSize(kolva::Detect::kBytesPerCoin));
    Task->SetTotalIterations(utils::GetTotalIterations(static_cast<int64_t>(check.size()), batch));
    Task->SetProgress(0);
    Task->SetMessage("Health Checking Coins");
  }
  if (check.empty()) {
    log.Debugf("No coins to check");
    return result;
  }

  kolva::Detect detect(kolva::NewServant(progressChannel));
  detect.batchFunction = [this](const logger::Context& c, std::span<brisel::Brisel> batch) {
    return BatchFunction(c, batch);
  };
  auto out = detect.Run(ctx, check);
  if (!out) {
    log.Errorf("Failed to health coins: %s", out.error().Text());
    return perror::Fail(out.error());
  }
  result.TotalAuthentic = out->TotalAuthentic;
  result.TotalFracked = out->TotalFracked;
  result.TotalLimbo = out->TotalLimbo;
  result.TotalCounterfeit = out->TotalCounterfeit;
  result.TotalUnknown = out->TotalUnknown;
  result.TotalAuthenticFloat = utils::GetBalanceFloat(result.TotalAuthentic);
  result.TotalFrackedFloat = utils::GetBalanceFloat(result.TotalFracked);
  result.TotalLimboFloat = utils::GetBalanceFloat(result.TotalLimbo);
  result.TotalCounterfeitFloat = utils::GetBalanceFloat(result.TotalCounterfeit);
  result.TotalUnknownFloat = utils::GetBalanceFloat(result.TotalUnknown);
  if (out->Details) result.Details = std::move(*out->Details);
  result.Coins = std::move(out->Coins);
  return result;
}

perror::Result<> Healther::BatchFunction(const logger::Context& ctx, std::span<brisel::Brisel> coins) {
  // A detection changes no number at the servers: what the files hold
  // stays right, and only the grades move the coins.
  wallets::FileEach(ctx, *Wallet, coins, true);
  return {};
}

}  // namespace bd::health
