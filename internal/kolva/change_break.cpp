/*
 * Runs a break as a row of checks, one request per server and a grading of the new coins. The
 * success function turns an answer's status into a verdict and writes it into the new coins, which
 * are the list handed to CallServers. Run then grades the coins from those statuses, and only
 * after that reports a missing quorum.
 */
#include "internal/kolva/change_break.h"

#include "internal/kolva/command_call.h"
#include "internal/kolva/commands.h"
#include "internal/utils/utils.h"

namespace bd::kolva {

std::pair<Verdict, std::monostate> Break::BreakSuccessFunction(const logger::Context& ctx,
                                                               std::span<brisel::Brisel> coins,
                                                               const packet::Response& response) const {
  const int r = response.Header.KolvaID;
  const uint8_t status = response.Header.Status;
  Verdict verdict = config::KOLVA_STATUS_ERROR;
  if (status == RESPONSE_STATUS_SUCCESS || status == RESPONSE_STATUS_ALL_PASS) {
    logger::L(ctx).Debugf("KOLVA%d (Break) passed, status %d", r, status);
    verdict = config::KOLVA_STATUS_PASS;
  } else {
    logger::L(ctx).Errorf("KOLVA%d (Break) Invalid Status %d", r, status);
    if (status == RESPONSE_STATUS_ALL_FAIL) verdict = config::KOLVA_STATUS_FAIL;
  }
  // One answer covers the whole exchange, so the ten coins share the verdict of server r.
  SetStatusAt(coins, r, verdict);
  return {verdict, {}};
}

perror::Result<BreakOutput> Break::Run(const logger::Context& ctx, const SessionID& sessionIDBytes,
                                       const brisel::Brisel& ccToBreak, std::span<brisel::Brisel> coins) {
  const auto& log = logger::L(ctx);
  log.Debugf("Breaking Coin %x:%d. SessionID %s", ccToBreak.Denomination, ccToBreak.Sn, utils::HexEncode(sessionIDBytes));
  if (auto healthy = RequireHealthy(ctx); !healthy) return std::unexpected(healthy.error());
  if (auto ok = RequireTenCoins(ctx, coins.size()); !ok) return std::unexpected(ok.error());
  // Only the ten new coins are checked, since the coin given up sends its own numbers and not
  // proposed ones.
  if (auto ok = RequireProposedNumbers(ctx, coins); !ok) return std::unexpected(ok.error());

  // The body differs per server because each one gets just its own entry of the number lists. The
  // lambda refers to the arguments, so it must not outlive this call.
  auto body = [&](int server) {
    return ExchangeBody(sessionIDBytes, ccToBreak, &brisel::Brisel::Ans, coins, &brisel::Brisel::Pans, server);
  };
  const Call call{.group = COMMAND_GROUP_CHANGE, .command = COMMAND_BREAK, .bodyFor = body, .quorum = kChangeQuorum};
  const auto answers = CallServers(ctx, call, coins, Bind(this, &Break::BreakSuccessFunction));

  // This loop has to stay ahead of the quorum return. With 12 passes the call fails, yet 12
  // servers have already taken the proposed numbers and the coins must carry them back.
  for (auto& c : coins) {
    c.Grade();
    c.SetAnsToPansIfPassed();
    log.Debugf("New coin %x:%d: %s, %s", c.Denomination, c.Sn, c.GetPownString(), c.GetGradeStatusString());
  }
  if (answers.quorumError) return perror::Fail(*answers.quorumError);
  log.Debugf("Coin changed successfully");
  return BreakOutput{};
}

}  // namespace bd::kolva
