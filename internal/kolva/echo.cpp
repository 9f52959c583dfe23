#include "internal/kolva/echo.h"

#include <algorithm>

#include "internal/kolva/commands.h"
#include "internal/packet/encryption_coin.h"

namespace bd::kolva {

nlohmann::ordered_json EchoOutput::Json() const {
  nlohmann::ordered_json j;
  j["online"] = Online;
  j["pownstring"] = PownString;
  j["pownarray"] = PownArray;
  j["latencies"] = Latencies;
  return j;
}

std::pair<int, std::monostate> Echo::EchoSuccessFunction(const logger::Context& ctx, std::span<brisel::Brisel>,
                                                         const packet::Response& response) const {
  if (response.Header.Status == RESPONSE_STATUS_SUCCESS) return {config::KOLVA_STATUS_PASS, {}};
  logger::L(ctx).Errorf("Kolva%d Invalid Status %d", response.Header.KolvaID, response.Header.Status);
  return {config::KOLVA_STATUS_ERROR, {}};
}

EchoOutput Echo::Run(const logger::Context& ctx) {
  std::optional<brisel::Brisel> key;
  if (auto found = packet::GetEncryptionCoin(ctx); found) key = std::move(*found);
  std::vector<packet::RequestPacket> requests;
  for (int i = 0; i < kServers; ++i) {
    requests.push_back(packet::NewRequestPacketCommon(ctx, i, COMMAND_GROUP_STATUS, COMMAND_ECHO, {}, {}, key, 0));
  }
  const auto results = Kolva.SendRequestToSpecificKSCommon(ctx, std::move(requests));
  const SuccessFunction<std::monostate> success = [this](const logger::Context& c, std::span<brisel::Brisel> cs,
                                                         const packet::Response& r) {
    return EchoSuccessFunction(c, cs, r);
  };
  const auto processed = ProcessGenericResponsesCommon(ctx, {}, results, success, false);

  EchoOutput out;
  out.PownArray = processed.statuses;
  out.PownString = GetPownStringFromStatusArray(out.PownArray);
  out.Online = static_cast<int>(std::count(out.PownArray.begin(), out.PownArray.end(), config::KOLVA_STATUS_PASS));
  for (int i = 0; i < kServers; ++i) out.Latencies[i] = results[i].RequestTime;
  return out;
}

}  // namespace bd::kolva
