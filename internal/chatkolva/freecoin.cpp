/*
 * Sends one serial number to all servers and, once enough of them pass, collects the numbers they
 * issued into a record with one entry per server.
 */
#include "internal/chatkolva/freecoin.h"

#include "internal/chatkolva/commands.h"
#include "internal/chatkolva/reachable.h"
#include "internal/utils/utils.h"

namespace bd::chatkolva {

namespace cfg = bd::config;

perror::Result<FreecoinOutput> Freecoin::Get(const logger::Context& ctx, uint32_t sn, uint16_t) {
  const auto& log = logger::L(ctx);
  log.Debugf("Getting freecoin %d from the KOLVA", sn);
  // This check comes first, so nothing is built or sent when it fails.
  if (auto reachable = ChatServersReachable(ctx); !reachable) return perror::Fail(reachable.error());
  Bytes body;
  AppendSn(body, sn);
  Requests requests;
  for (int i = 0; i < kServers; ++i) requests[i] = ChatRequest(COMMAND_FREECOIN, i, body);
  const auto results = servant_.Kolva.SendRequestToSpecificKSCommon(ctx, std::move(requests), 0, std::nullopt, true);
  const Processed p = servant_.ProcessGenericResponses(ctx, {}, results, servant_.Parser(&Servant::CommonSuccessFunction));
  if (!IsQuorumCollected(p.statuses)) {
    log.Errorf("Not enough valid responses. Quorum is not reached");
    return perror::FailPlain("error");
  }
  FreecoinOutput out;
  out.Ans.reserve(kServers);
  for (int i = 0; i < kServers; ++i) {
    // A server that did not pass, or passed without a value, gets the zero number instead of being
    // left out; otherwise the later entries would move to the wrong server.
    if (p.statuses[i] == cfg::KOLVA_STATUS_PASS && p.values[i]) {
      out.Ans.push_back(utils::HexEncode(*p.values[i]));
    } else {
      out.Ans.push_back(chatcoin::kZeroNumber);
    }
  }
  return out;
}

}  // namespace bd::chatkolva
