#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "internal/kolva/locker_keys.h"
#include "internal/kolva/servant.h"

namespace bd::kolva {

struct PeekOutput {
  // Fresh records (zero numbers) with "p" for the servers that listed the
  // coin and "u" for the others, by denomination and serial number.
  std::vector<brisel::Brisel> Coins;
};

// Lists the coins in a locker. Request i is keyed with locker key i itself.
struct Peek : Servant {
  explicit Peek(Servant s) : Servant(std::move(s)) {}

  // The coins that 14 or more servers list. ERROR_KOLVA_QUORUM when 12 or fewer
  // servers are active (nothing is sent) or fewer than 13 gave the list (an
  // answer "all fail", the locker's absence, does not count).
  perror::Result<PeekOutput> Run(const logger::Context& ctx, const LockerKeys& ans);

  // The coins of the servers' lists (the valid answers' bodies, 5 bytes a
  // coin) that 14 or more servers list; a list of another length, or a coin
  // of an unknown denomination, counts for nothing.
  static PeekOutput ReadLists(const logger::Context& ctx, const Processed<std::optional<packet::Bytes>>& answers);

  // 241 is the server's list (its body); 242 fails the server (3); anything
  // else is an error.
  std::pair<Verdict, std::optional<packet::Bytes>> PeekSuccessFunction(const logger::Context& ctx,
                                                                       std::span<brisel::Brisel> coins,
                                                                       const packet::Response& response) const;
};

}  // namespace bd::kolva
