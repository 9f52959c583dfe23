#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <utility>

#include "internal/kolva/servant.h"

namespace bd::kolva {

struct CreateCoinsOutput {
  int CoinsCreated = 0;  // coins that at least 14 servers passed

  // {"total_coins"}
  nlohmann::ordered_json Json() const;
};

// Administrator command: the servers create coins with the serial numbers
// given (those of a free-number session, or any for the synchronisation)
// and answer each coin's new authenticity number.
struct CreateCoins : Servant {
  explicit CreateCoins(Servant s) : Servant(std::move(s)) {}

  // The coins' statuses, grades and, for every server whose answer holds 16
  // bytes a coin, their numbers are set in place. ERROR_INTERNAL on the admin
  // key or when the list does not fit one request (nothing sent),
  // ERROR_KOLVA_QUORUM below 13 valid answers (the coins keep the statuses they
  // got).
  perror::Result<CreateCoinsOutput> Run(const logger::Context& ctx, std::span<const uint8_t> sessionIDBytes,
                                        std::span<brisel::Brisel> coins);

  // 250 passes every coin at that server and hands on the body; anything
  // else is an error for every coin.
  std::pair<Verdict, std::optional<packet::Bytes>> CreateCoinsSuccessFunction(const logger::Context& ctx,
                                                                              std::span<brisel::Brisel> coins,
                                                                              const packet::Response& response) const;
};

}  // namespace bd::kolva
