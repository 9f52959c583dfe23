#pragma once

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

  // Coins of one shard (the first coin's is sent). The result holds the
  // session id and, per denomination, the numbers that at least 13 servers
  // offered, ascending; its vote tables and failed-server mask stay empty.
  // 4100 for no coin or more than 12000 (nothing sent); 4104 below 13
  // valid answers.
  perror::Result<GetAvailableSNsOutput> Run(const logger::Context& ctx, std::span<const brisel::Brisel> coins);

  // 250 hands on the body; 251 is a refusal (fail, 3); anything else an
  // error.
  std::pair<int, std::optional<packet::Bytes>> SwitchShardSuccessFunction(const logger::Context& ctx,
                                                                          std::span<brisel::Brisel> coins,
                                                                          const packet::Response& response) const;
};

SwitchShard NewSwitchShard(tasks::ProgressChannel progressChannel);

}  // namespace bd::kolva
