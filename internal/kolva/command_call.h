#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "internal/kolva/servant.h"
#include "internal/packet/request.h"

// The pieces that the commands of lockers, keys, repair and change share on
// top of the servant: building one call's 25 requests and handing the
// commands' own success functions to the response processing.
namespace bd::kolva {

// What keys the requests of one call.
enum class Keying {
  EncryptionCoin,  // the wallet's encryption coin when there is one, taken once for the call
  Plain,           // nothing: the request goes in the clear
};

// The 25 requests of one call, request i carrying bodyFor(i).
std::vector<packet::RequestPacket> BuildRequests(const logger::Context& ctx, uint8_t group, uint16_t command,
                                                 uint8_t shard, Keying keying,
                                                 const std::function<packet::Bytes(int)>& bodyFor);

// One round of a coin command whose requests carry shard 0: the encryption
// coin, the fan-out to all 25, the all-pass / all-fail / bitmap processing
// and the quorum.
CoinCall CallMixed(Servant& servant, const logger::Context& ctx, std::span<brisel::Brisel> coins, uint8_t group,
                   uint16_t command, const std::function<packet::Bytes(int)>& bodyFor);

// Every coin's status for `server` becomes `status`.
void SetStatusAt(std::span<brisel::Brisel> coins, int server, int status);

// The number of servers whose request status is 1.
int CountValid(const StatusArray& statuses);

// A command's member success function as the servant's SuccessFunction.
template <class Self, class V>
SuccessFunction<V> Bind(const Self* self,
                        std::pair<int, V> (Self::*fn)(const logger::Context&, std::span<brisel::Brisel>,
                                                      const packet::Response&) const) {
  return [self, fn](const logger::Context& ctx, std::span<brisel::Brisel> coins, const packet::Response& r) {
    return (self->*fn)(ctx, coins, r);
  };
}

// The servant's all-pass / all-fail / bitmap reader as a SuccessFunction.
SuccessFunction<std::monostate> MixedSuccess(const Servant* servant);

}  // namespace bd::kolva
