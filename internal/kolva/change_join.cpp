#include "internal/kolva/change_join.h"

#include "internal/kolva/command_call.h"
#include "internal/kolva/commands.h"
#include "internal/utils/utils.h"

namespace bd::kolva {

std::pair<int, std::monostate> Join::JoinSuccessFunction(const logger::Context& ctx, std::span<brisel::Brisel> coins,
                                                         const packet::Response& response) const {
  const int r = response.Header.KolvaID;
  const uint8_t status = response.Header.Status;
  if (status == RESPONSE_STATUS_SUCCESS || status == RESPONSE_STATUS_ALL_PASS) {
    logger::L(ctx).Debugf("KOLVA%d (Join) passed, status %d", r, status);
    return {config::KOLVA_STATUS_PASS, {}};
  }
  logger::L(ctx).Errorf("KOLVA%d (Join) Invalid Status %d", r, status);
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

  auto body = [&](int server) {
    return ExchangeBody(sessionIDBytes, ccToJoin, &brisel::Brisel::Pans, coins, &brisel::Brisel::Ans, server);
  };
  auto requests = BuildRequests(ctx, COMMAND_GROUP_CHANGE, COMMAND_JOIN, 0, Keying::EncryptionCoin, body);
  const auto results = Kolva.SendRequestToSpecificKSCommon(ctx, std::move(requests));
  const auto processed = ProcessGenericResponsesCommon(ctx, coins, results, Bind(this, &Join::JoinSuccessFunction), false);

  for (int i = 0; i < kServers; ++i) ccToJoin.SetDetectStatus(i, processed.statuses[i]);
  ccToJoin.Grade();
  ccToJoin.SetAnsToPansIfPassed();
  log.Debugf("New coin %x:%d: %s, %s", ccToJoin.Denomination, ccToJoin.Sn, ccToJoin.GetPownString(),
             ccToJoin.GetGradeStatusString());
  if (CountValid(processed.statuses) < config::MIN_QUORUM_COUNT) {
    log.Errorf("Not enough valid responses for Join");
    return perror::Fail(perror::ERROR_KOLVA_QUORUM, "Not enough valid responses from the KOLVA servers for GetAvailableSNs");
  }
  log.Debugf("Coin joined successfully");
  return JoinOutput{};
}

}  // namespace bd::kolva
