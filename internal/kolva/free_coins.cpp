#include "internal/kolva/free_coins.h"

#include "internal/kolva/coin_list.h"
#include "internal/kolva/command_call.h"
#include "internal/kolva/commands.h"

namespace bd::kolva {

nlohmann::ordered_json FreeCoinsOutput::Json() const {
  nlohmann::ordered_json j;
  j["total_coins"] = CoinsFreed;
  return j;
}

std::pair<int, std::monostate> FreeCoins::FreeCoinsSuccessFunction(const logger::Context& ctx,
                                                                   std::span<brisel::Brisel> coins,
                                                                   const packet::Response& response) const {
  return {JudgeWholeList(ctx, coins, response), {}};
}

perror::Result<FreeCoinsOutput> FreeCoins::Run(const logger::Context& ctx, std::span<const uint8_t> sessionIDBytes,
                                               std::span<brisel::Brisel> coins) {
  auto body = SessionCoinListBody(ctx, sessionIDBytes, coins);
  if (!body) return perror::Fail(body.error());
  logger::L(ctx).Debugf("Freeing %d coins", coins.size());

  auto requests = BuildRequests(ctx, COMMAND_GROUP_STABLE, COMMAND_FREE_COINS, 0, Keying::EncryptionCoin,
                                [&](int) { return *body; });
  const auto results = Kolva.SendRequestToSpecificKSCommon(ctx, std::move(requests));
  const auto answers =
      ProcessGenericResponsesCommon(ctx, coins, results, Bind(this, &FreeCoins::FreeCoinsSuccessFunction), false);
  if (auto ok = CheckQuorum(ctx, answers.statuses); !ok) return perror::Fail(ok.error());
  return FreeCoinsOutput{static_cast<int>(coins.size())};
}

}  // namespace bd::kolva
