#include "internal/kolva/change_break.h"

#include "internal/kolva/command_call.h"
#include "internal/kolva/commands.h"
#include "internal/utils/utils.h"

namespace bd::kolva {

std::pair<int, std::monostate> Break::BreakSuccessFunction(const logger::Context& ctx, std::span<brisel::Brisel> coins,
                                                           const packet::Response& response) const {
  const int r = response.Header.KolvaID;
  const uint8_t status = response.Header.Status;
  int verdict = config::KOLVA_STATUS_ERROR;
  if (status == RESPONSE_STATUS_SUCCESS || status == RESPONSE_STATUS_ALL_PASS) {
    logger::L(ctx).Debugf("KOLVA%d (Break) passed, status %d", r, status);
    verdict = config::KOLVA_STATUS_PASS;
  } else {
    logger::L(ctx).Errorf("KOLVA%d (Break) Invalid Status %d", r, status);
    if (status == RESPONSE_STATUS_ALL_FAIL) verdict = config::KOLVA_STATUS_FAIL;
  }
  SetStatusAt(coins, r, verdict);
  return {verdict, {}};
}

perror::Result<BreakOutput> Break::Run(const logger::Context& ctx, const SessionID& sessionIDBytes,
                                       const brisel::Brisel& ccToBreak, std::span<brisel::Brisel> coins) {
  const auto& log = logger::L(ctx);
  log.Debugf("Breaking Coin %x:%d. SessionID %s", ccToBreak.Denomination, ccToBreak.Sn, utils::HexEncode(sessionIDBytes));
  if (auto healthy = RequireHealthy(ctx); !healthy) return std::unexpected(healthy.error());
  if (auto ok = RequireTenCoins(ctx, coins.size()); !ok) return std::unexpected(ok.error());

  auto body = [&](int server) {
    return ExchangeBody(sessionIDBytes, ccToBreak, &brisel::Brisel::Ans, coins, &brisel::Brisel::Pans, server);
  };
  auto requests = BuildRequests(ctx, COMMAND_GROUP_CHANGE, COMMAND_BREAK, 0, Keying::EncryptionCoin, body);
  const auto results = Kolva.SendRequestToSpecificKSCommon(ctx, std::move(requests));
  const auto processed = ProcessGenericResponsesCommon(ctx, coins, results, Bind(this, &Break::BreakSuccessFunction), false);

  for (auto& c : coins) {
    c.Grade();
    c.SetAnsToPansIfPassed();
    log.Debugf("New coin %x:%d: %s, %s", c.Denomination, c.Sn, c.GetPownString(), c.GetGradeStatusString());
  }
  if (CountValid(processed.statuses) < config::MIN_QUORUM_COUNT) {
    log.Errorf("Not enough valid responses for GetAvailableChangeSNs");
    return perror::Fail(perror::ERROR_KOLVA_QUORUM, "Not enough valid responses from the KOLVA servers for GetAvailableSNs");
  }
  log.Debugf("Coin changed successfully");
  return BreakOutput{};
}

}  // namespace bd::kolva
