#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <utility>
#include <variant>

#include "internal/kolva/servant.h"

namespace bd::kolva {

struct FreeCoinsOutput {
  int CoinsFreed = 0;  // the coins sent

  // {"total_coins"}
  nlohmann::ordered_json Json() const;
};

// Administrator command: the servers free the serial numbers of the coins
// given, so that they can be minted again.
struct FreeCoins : Servant {
  explicit FreeCoins(Servant s) : Servant(std::move(s)) {}

  // Only the coins' denominations, serial numbers and statuses are used or
  // changed. ERROR_INTERNAL on the admin key or when the list does not fit one
  // request (nothing sent), ERROR_KOLVA_QUORUM below 13 valid answers.
  perror::Result<FreeCoinsOutput> Run(const logger::Context& ctx, std::span<const uint8_t> sessionIDBytes,
                                      std::span<brisel::Brisel> coins);

  // 250 passes every coin at that server; anything else is an error for
  // every coin. The body is not read.
  std::pair<Verdict, std::monostate> FreeCoinsSuccessFunction(const logger::Context& ctx,
                                                              std::span<brisel::Brisel> coins,
                                                              const packet::Response& response) const;
};

}  // namespace bd::kolva
