/*
 * Runs a join, the mirror of a break: the ten listed coins send their own numbers and the single
 * new coin its proposed ones. The list handed to CallServers holds the coins given up, so the
 * success function can mark only those. The new coin gets its statuses afterwards, from the
 * verdicts that CallServers returns.
 */
#include "internal/kolva/change_join.h"

#include "internal/kolva/command_call.h"
#include "internal/kolva/commands.h"
#include "internal/utils/utils.h"

namespace bd::kolva {

std::pair<Verdict, std::monostate> Join::JoinSuccessFunction(const logger::Context& ctx,
                                                             std::span<brisel::Brisel> coins,
                                                             const packet::Response& response) const {
  const int r = response.Header.KolvaID;
  const uint8_t status = response.Header.Status;
  if (status == RESPONSE_STATUS_SUCCESS || status == RESPONSE_STATUS_ALL_PASS) {
    logger::L(ctx).Debugf("KOLVA%d (Join) passed, status %d", r, status);
    // A pass leaves the ten coins as they are; the verdict returned here is what reaches the new
    // coin.
    return {config::KOLVA_STATUS_PASS, {}};
  }
  logger::L(ctx).Errorf("KOLVA%d (Join) Invalid Status %d", r, status);
  // Only an explicit "all fail" says something about the coins given up. After any other bad
  // status their earlier statuses stay, and just the request counts as an error.
  if (status != RESPONSE_STATUS_ALL_FAIL) return {config::KOLVA_STATUS_ERROR, {}};
  SetStatusAt(coins, r, config::KOLVA_STATUS_FAIL);
  return {config::KOLVA_STATUS_FAIL, {}};
}

perror::Result<JoinOutput> Join::Run(const logger::Context& ctx, const SessionID& sessionIDBytes,
                                     brisel::Brisel& ccToJoin, std::span<brisel::Brisel> coins) {
  const auto& log = logger::L(ctx);
  log.Debugf("Joining Coin %x:%d. SessionID %s", ccToJoin.Denomination, ccToJoin.Sn, utils::HexEncode(sessionIDBytes));
  if (auto healthy = RequireHealthy(ctx); !healthy) return std::unexpected(healthy.error());
  if (auto ok = RequireTenCoins(ctx, coins.size()); !ok) return std::unexpected(ok.error());
  // The span of one lets the list check serve the single new coin; the ten old coins send no
  // proposed numbers and are not checked.
  if (auto ok = RequireProposedNumbers(ctx, std::span<const brisel::Brisel>(&ccToJoin, 1)); !ok) {
    return std::unexpected(ok.error());
  }

  auto body = [&](int server) {
    return ExchangeBody(sessionIDBytes, ccToJoin, &brisel::Brisel::Pans, coins, &brisel::Brisel::Ans, server);
  };
  const Call call{.group = COMMAND_GROUP_CHANGE,
                  .command = COMMAND_JOIN,
                  .bodyFor = body,
                  .quorum = QuorumText{"Not enough valid responses for Join", kChangeQuorum.message}};
  const auto answers = CallServers(ctx, call, coins, Bind(this, &Join::JoinSuccessFunction));

  // Copies one verdict per server into the new coin. It must come before Grade, which would
  // otherwise judge the coin without the outcome of this join, and before the quorum return, so
  // that a failed call still hands back a graded coin.
  for (int i = 0; i < kServers; ++i) ccToJoin.SetDetectStatus(i, answers.statuses[i]);
  ccToJoin.Grade();
  ccToJoin.SetAnsToPansIfPassed();
  log.Debugf("New coin %x:%d: %s, %s", ccToJoin.Denomination, ccToJoin.Sn, ccToJoin.GetPownString(),
             ccToJoin.GetGradeStatusString());
  if (answers.quorumError) return perror::Fail(*answers.quorumError);
  log.Debugf("Coin joined successfully");
  return JoinOutput{};
}

}  // namespace bd::kolva
