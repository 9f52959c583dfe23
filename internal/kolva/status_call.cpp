#include "internal/kolva/status_call.h"

#include "internal/kolva/commands.h"
#include "internal/packet/encryption_coin.h"

namespace bd::kolva {

std::pair<int, std::optional<packet::Bytes>> StatusSuccessFunction(const logger::Context& ctx,
                                                                   const packet::Response& response) {
  if (response.Header.Status == RESPONSE_STATUS_SUCCESS) return {config::KOLVA_STATUS_PASS, response.Data};
  logger::L(ctx).Errorf("KOLVA%d Invalid Status %d", response.Header.KolvaID, response.Header.Status);
  return {config::KOLVA_STATUS_ERROR, std::nullopt};
}

ServerData CallStatusCommand(const logger::Context& ctx, Servant& servant, uint16_t command,
                             std::span<const uint8_t> body) {
  std::optional<brisel::Brisel> key;
  if (auto found = packet::GetEncryptionCoin(ctx); found) key = std::move(*found);
  std::vector<packet::RequestPacket> requests;
  requests.reserve(kServers);
  for (int i = 0; i < kServers; ++i) {
    requests.push_back(packet::NewRequestPacketCommon(ctx, i, COMMAND_GROUP_STATUS, static_cast<uint8_t>(command),
                                                      body, {}, key, 0));
  }
  const auto results = servant.Kolva.SendRequestToSpecificKSCommon(ctx, std::move(requests));
  const SuccessFunction<std::optional<packet::Bytes>> success =
      [](const logger::Context& c, std::span<brisel::Brisel>, const packet::Response& r) {
        return StatusSuccessFunction(c, r);
      };
  auto processed = servant.ProcessGenericResponsesCommon(ctx, {}, results, success, false);
  return std::move(processed.values);
}

}  // namespace bd::kolva
