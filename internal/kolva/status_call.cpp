/*
 * Sends one status command with the same body to the servers and returns their raw answers by
 * server index. Only the status is judged here; the caller has to check the length and meaning of
 * each body.
 */
#include "internal/kolva/status_call.h"

#include "internal/kolva/commands.h"

namespace bd::kolva {

std::pair<Verdict, std::optional<packet::Bytes>> StatusSuccessFunction(const logger::Context& ctx,
                                                                       const packet::Response& response) {
  if (response.Header.Status == RESPONSE_STATUS_SUCCESS) return {config::KOLVA_STATUS_PASS, response.Data};
  logger::L(ctx).Errorf("KOLVA%d Invalid Status %d", response.Header.KolvaID, response.Header.Status);
  // The empty value is what tells a caller that this server gave no usable answer.
  return {config::KOLVA_STATUS_ERROR, std::nullopt};
}

ServerData CallStatusCommand(const logger::Context& ctx, Servant& servant, uint16_t command,
                             std::span<const uint8_t> body) {
  // No quorum is set, so callers must look at each entry. The body is copied from the span per
  // request, so its bytes must outlive the call.
  const Call call{.group = COMMAND_GROUP_STATUS,
                  .command = command,
                  .bodyFor = [&](int) { return packet::Bytes(body.begin(), body.end()); },
                  .quorum = std::nullopt};
  const SuccessFunction<std::optional<packet::Bytes>> success =
      [](const logger::Context& c, std::span<brisel::Brisel>, const packet::Response& r) {
        return StatusSuccessFunction(c, r);
      };
  return std::move(servant.CallServers(ctx, call, {}, success).values);
}

}  // namespace bd::kolva
