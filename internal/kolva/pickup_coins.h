#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "internal/kolva/servant.h"
#include "internal/tasks/progress.h"

namespace bd::kolva {

struct PickupCoinsOutput {
  uint64_t CoinsConverted = 0;  // units: the value of the coins that 14 or more servers passed
};

// Claims current coins from a shard switch's offer. Each server gets 16
// fresh random bytes of its own, from which it and the wallet derive the new
// coins' numbers for that server; the request travels unencrypted.
struct PickupCoins : Servant {
  explicit PickupCoins(Servant s) : Servant(std::move(s)) {}

  // The coins are new records with serial numbers of the offer. Before anything
  // is sent, every coin's proposed number for every server is set to the number
  // that server makes for it: whatever the call's outcome, a server that took
  // the request holds the coin under that number, and a caller can keep the
  // coin with its proposals and recover it later. On success every coin is
  // graded and, for every server that passed it, takes its proposed number as
  // its number. ERROR_GENERATE_RANDOM when the random source fails,
  // ERROR_INTERNAL when the list does not fit one request (nothing sent);
  // ERROR_KOLVA_QUORUM below 13 valid answers (statuses and grades set, numbers
  // unchanged).
  perror::Result<PickupCoinsOutput> Run(const logger::Context& ctx, std::span<const uint8_t> sessionIDBytes,
                                        std::span<brisel::Brisel> coins);
  // The same with the 16 bytes of each server given (a conversion keeps them
  // on disk before the pick-up leaves, so that it can be sent again).
  perror::Result<PickupCoinsOutput> Run(const logger::Context& ctx, std::span<const uint8_t> sessionIDBytes,
                                        std::span<const brisel::Number, kServers> seeds,
                                        std::span<brisel::Brisel> coins);

  // 250 passes every coin at that server; anything else, the refusal 251
  // included, is an error for every coin.
  std::pair<Verdict, std::monostate> PickupCoinsSuccessFunction(const logger::Context& ctx,
                                                                std::span<brisel::Brisel> coins,
                                                                const packet::Response& response) const;
};

PickupCoins NewPickupCoins(tasks::ProgressChannel progressChannel);

}  // namespace bd::kolva
