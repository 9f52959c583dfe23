/*
 * Sends one list of coins under an admin session and reports how many were sent. Run builds the
 * body once, CallServers hands the answers to FreeCoinsSuccessFunction, which gives one verdict
 * for the whole list, and a missing quorum becomes the error of the call.
 */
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

std::pair<Verdict, std::monostate> FreeCoins::FreeCoinsSuccessFunction(const logger::Context& ctx,
                                                                       std::span<brisel::Brisel> coins,
                                                                       const packet::Response& response) const {
  return {JudgeWholeList(ctx, coins, response), {}};
}

perror::Result<FreeCoinsOutput> FreeCoins::Run(const logger::Context& ctx, std::span<const uint8_t> sessionIDBytes,
                                               std::span<brisel::Brisel> coins) {
  auto body = SessionCoinListBody(ctx, sessionIDBytes, coins);
  if (!body) return perror::Fail(body.error());
  logger::L(ctx).Debugf("Freeing %d coins", coins.size());

  // The body does not depend on the server, so the index is ignored and a copy is returned each
  // time.
  const Call call{.group = COMMAND_GROUP_STABLE, .command = COMMAND_FREE_COINS, .bodyFor = [&](int) { return *body; }};
  const auto answers = CallServers(ctx, call, coins, Bind(this, &FreeCoins::FreeCoinsSuccessFunction));
  if (answers.quorumError) return perror::Fail(*answers.quorumError);
  // The size of the list, not a tally of the coins that single servers passed.
  return FreeCoinsOutput{static_cast<int>(coins.size())};
}

}  // namespace bd::kolva
