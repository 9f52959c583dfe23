/*
 * Asks one server to take a coin back and turns its single answer into a success or an error.
 * ProcessTarnelFix first checks all that would stop the request, then builds the body, sends it to
 * that server alone and has FixOneSuccessFunction judge the answer. The caller's coin is touched
 * only after that, and only when the verdict is a pass or a fail.
 */
#include "internal/chatkolva/fix.h"

#include "internal/chatkolva/commands.h"
#include "internal/chatkolva/reachable.h"
#include "internal/utils/utils.h"

namespace bd::chatkolva {

namespace cfg = bd::config;

namespace {

// An error that carries a program error gives its bare message, any other its full text, so that
// the caller can put its own prefix in front.
std::string MessageOf(const perror::Error& e) {
  const auto* coded = e.AsProgramError();
  return coded ? coded->Message : e.Text();
}

}  // namespace

// No case returns a value beside the verdict, so ProcessTarnelFix looks at the status alone.
Parsed Servant::FixOneSuccessFunction(const logger::Context& ctx, int i, uint8_t status, Coins coins,
                                      std::span<const uint8_t> answer) {
  const auto& log = logger::L(ctx);
  switch (status) {
    case RESPONSE_STATUS_SERVER_ENCRYPTION:
      log.Errorf("KOLVA%d (%s) Encryption Error", i, Name(i));
      return {cfg::KOLVA_STATUS_ERROR, std::nullopt};
    case RESPONSE_STATUS_ALL_PASS:
      return {cfg::KOLVA_STATUS_PASS, std::nullopt};
    case RESPONSE_STATUS_ALL_FAIL:
      log.Errorf("KOLVA%d (%s) AllFail Status %d", i, Name(i), status);
      return {cfg::KOLVA_STATUS_FAIL, std::nullopt};
    case RESPONSE_STATUS_MIX:
      // No coins go to the reader: nothing to read, a pass.
      return {ReadMixedResultsAndUpdateCoins(ctx, i, coins.first(0), AnswerBody(answer)), std::nullopt};
    default:
      log.Errorf("KOLVA%d (%s) Invalid Status %d", i, Name(i), status);
      return {cfg::KOLVA_STATUS_ERROR, std::nullopt};
  }
}

perror::Result<bool> Fix::ProcessTarnelFix(const logger::Context& ctx, int r, chatcoin::Brisel& coin,
                                           const TicketList& tickets, uint16_t) {
  const auto& log = logger::L(ctx);
  log.Debugf("Fixing  sn %d on kolva %d", coin.Sn, r);
  if (auto reachable = ChatServersReachable(ctx); !reachable) return perror::Fail(reachable.error());
  // r indexes the coin's numbers, the requests and the verdicts below, so it is checked before the
  // first of these uses.
  if (r < 0 || r >= kServers) {
    log.Errorf("Failed to fix coins on kolva %d. Status %d", r, cfg::KOLVA_STATUS_UNTRIED);
    return perror::Fail(perror::ERROR_FAILED_TO_FIX, "Invalid status from KOLVA");
  }
  Bytes body;
  AppendSn(body, coin.Sn);
  if (auto ok = AppendAn(body, coin.Ans[r]); !ok) {
    log.Errorf("Failed to decode PG: %s", MessageOf(ok.error()));
    return perror::Fail(perror::ERROR_DECODE_HEX, "Failed to decode PG: " + MessageOf(ok.error()));
  }
  for (const auto& t : tickets) {
    if (t.empty()) {
      // A missing ticket still takes its 4 bytes, as zeros: ticket i must start at body offset 19
      // + 4 * i, after the 3-byte serial number and the 16-byte authenticity number.
      body.insert(body.end(), kTicketSize, 0);
      continue;
    }
    // A ticket that is not 4 bytes would shift every ticket after it: the
    // server would read the others' tickets wrongly.
    auto bytes = utils::HexDecode(t);
    if (!bytes || bytes->size() != kTicketSize) {
      log.Errorf("Failed to decode ticket for kolva %d", r);
      return perror::Fail(perror::ERROR_DECODE_HEX, "Failed to decode ticket");
    }
    body.insert(body.end(), bytes->begin(), bytes->end());
  }
  Requests requests;
  requests[r] = ChatRequest(COMMAND_FIX_V2, r, body);
  // With 25 tickets the request has 22 + 16 + 119 + 2 = 159 bytes, well under the 1024 limit, so
  // byte 6 stays 0.
  UpdateHeaderUdpPackets(requests);
  // The other 24 entries are empty. Naming r as the one target keeps them from being refused as
  // shorter than a header.
  const auto results =
      servant_.Kolva.SendRequestToSpecificKSCommon(ctx, std::move(requests), 0, std::vector<int>{r}, false);
  const Processed p = servant_.ProcessGenericResponses(ctx, {}, results, servant_.Parser(&Servant::FixOneSuccessFunction));
  const Verdict status = p.statuses[r];
  if (status != cfg::KOLVA_STATUS_PASS && status != cfg::KOLVA_STATUS_FAIL) {
    log.Errorf("Failed to fix coins on kolva %d. Status %d", r, status);
    return perror::Fail(perror::ERROR_FAILED_TO_FIX, "Invalid status from KOLVA");
  }
  // A fail is stored and graded as well, so a caller that gets "Failed to fix" already holds the
  // updated coin.
  coin.Statuses[r] = status;
  coin.Grade();
  log.Debugf("Coin %d after the fix on kolva %d: %s, %s", coin.Sn, r, GetPownStringFromStatusArray(coin.Statuses),
             coin.GetGradeStatusString());
  if (status == cfg::KOLVA_STATUS_PASS) return true;
  return perror::Fail(perror::ERROR_FAILED_TO_FIX, "Failed to fix");
}

}  // namespace bd::chatkolva
