#include "internal/kolva/command_call.h"

#include <algorithm>

#include "internal/kolva/bodies.h"
#include "internal/packet/encryption_coin.h"

namespace bd::kolva {

std::vector<packet::RequestPacket> BuildRequests(const logger::Context& ctx, uint8_t group, uint16_t command,
                                                 uint8_t shard, Keying keying,
                                                 const std::function<packet::Bytes(int)>& bodyFor) {
  std::optional<brisel::Brisel> key;
  if (keying == Keying::EncryptionCoin) {
    // Without a coin the requests go in the clear; that is no reason to stop.
    if (auto found = packet::GetEncryptionCoin(ctx); found) key = std::move(*found);
  }
  std::vector<packet::RequestPacket> requests;
  requests.reserve(kServers);
  for (int i = 0; i < kServers; ++i) {
    const packet::Bytes body = bodyFor(i);
    requests.push_back(
        packet::NewRequestPacketCommon(ctx, i, group, static_cast<uint8_t>(command), body, {}, key, shard));
  }
  return requests;
}

CoinCall CallMixed(Servant& servant, const logger::Context& ctx, std::span<brisel::Brisel> coins, uint8_t group,
                   uint16_t command, const std::function<packet::Bytes(int)>& bodyFor) {
  auto requests = BuildRequests(ctx, group, command, 0, Keying::EncryptionCoin, bodyFor);
  const auto results = servant.Kolva.SendRequestToSpecificKSCommon(ctx, std::move(requests));
  CoinCall call;
  call.statuses = servant.ProcessGenericResponsesCommon(ctx, coins, results, MixedSuccess(&servant), false).statuses;
  if (auto ok = Servant::CheckQuorum(ctx, call.statuses); !ok) call.quorumError = ok.error();
  return call;
}

void SetStatusAt(std::span<brisel::Brisel> coins, int server, int status) {
  for (auto& c : coins) c.SetDetectStatus(server, status);
}

int CountValid(const StatusArray& statuses) {
  return static_cast<int>(std::count(statuses.begin(), statuses.end(), config::KOLVA_STATUS_PASS));
}

SuccessFunction<std::monostate> MixedSuccess(const Servant* servant) {
  return Bind(servant, &Servant::CommonMixedSuccessFunction);
}

}  // namespace bd::kolva
