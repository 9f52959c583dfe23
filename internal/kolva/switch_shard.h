#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "internal/kolva/available_sns.h"
#include "internal/kolva/servant.h"
#include "internal/tasks/progress.h"

namespace bd::kolva {

// Hands the servers coins of a legacy shard, proven by the XOR of their
// numbers for each server, and receives, under a fresh session id, the
// serial numbers of current coins that the servers set aside in exchange.
// The coins are given up by this call; PickupCoins claims the exchange.
struct SwitchShard : Servant {
  explicit SwitchShard(Servant s) : Servant(std::move(s)) {}

  static constexpr size_t kMaxCoins = 12000;

  // Coins of one shard (the first coin's is sent). The result holds the session
  // id and, per denomination, the numbers that at least 13 servers offered,
  // ascending; its vote tables and failed-server mask stay empty.
  // ERROR_INTERNAL for no coin or more than 12000 (nothing sent); ERROR_KOLVA_QUORUM
  // below 13 valid answers.
  perror::Result<GetAvailableSNsOutput> Run(const logger::Context& ctx, std::span<const brisel::Brisel> coins);
  // The same under a session the caller drew (a conversion keeps it on disk
  // before the switch leaves, so that it can be sent again); `verdicts`,
  // when given, receives each server's request status, the quorum's error
  // or not.
  perror::Result<GetAvailableSNsOutput> Run(const logger::Context& ctx, std::span<const brisel::Brisel> coins,
                                            std::span<const uint8_t> session, StatusArray* verdicts);

  // 250 hands on the body; 251 is a refusal (fail, 3); anything else an
  // error.
  std::pair<Verdict, std::optional<packet::Bytes>> SwitchShardSuccessFunction(const logger::Context& ctx,
                                                                              std::span<brisel::Brisel> coins,
                                                                              const packet::Response& response) const;

 private:
  using OfferAnswers = Answers<std::optional<packet::Bytes>>;
  // Per server: the session id, the coins' shard, 0, the XOR of the coins'
  // numbers for that server, then the coin list. ERROR_DECODE_HEX for a
  // number that is not 32 hex digits, ERROR_INTERNAL for a list too long
  // for one request.
  perror::Result<std::array<packet::Bytes, kServers>> Bodies(const logger::Context& ctx,
                                                             std::span<const brisel::Brisel> coins,
                                                             std::span<const uint8_t> session) const;
  // The serial numbers that 13 or more of the valid answers offered, per
  // denomination index, ascending.
  static SnLists Offered(const logger::Context& ctx, const OfferAnswers& answers);
};

SwitchShard NewSwitchShard(tasks::ProgressChannel progressChannel);

}  // namespace bd::kolva
