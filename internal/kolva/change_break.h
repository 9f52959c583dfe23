#pragma once

#include <span>
#include <utility>
#include <variant>

#include "internal/kolva/change_body.h"
#include "internal/kolva/servant.h"

namespace bd::kolva {

struct BreakOutput {};

// Exchanges one coin for ten coins of the next lower denomination, in the
// session that a ShowChange for the break opened.
struct Break : Servant {
  explicit Break(Servant s) : Servant(std::move(s)) {}

  // `coins` are the ten new coins, built from the offered serial numbers
  // with fresh proposed numbers. However the call ends once it was sent,
  // they come back graded and, for every server that passed them, with the
  // proposed number as their number: those servers hold them now, so the
  // caller can keep them (fracked or in limbo) instead of losing coins the
  // network already made. `ccToBreak` is not changed.
  //
  // Refused before anything is sent: ERROR_KOLVA_QUORUM when 12 or fewer
  // servers are active; ERROR_INTERNAL "We need exactly 10 coins to make
  // change" for another count, and for a new coin without usable proposed
  // numbers. ERROR_KOLVA_QUORUM "Not enough valid responses from the KOLVA
  // servers for GetAvailableSNs" when fewer than 13 servers passed the break
  // (an answer "all fail" does not count).
  perror::Result<BreakOutput> Run(const logger::Context& ctx, const SessionID& sessionIDBytes,
                                  const brisel::Brisel& ccToBreak, std::span<brisel::Brisel> coins);

  // 250 and 241 pass every new coin at the answering server, 242 fails
  // them, anything else is an error for them.
  std::pair<Verdict, std::monostate> BreakSuccessFunction(const logger::Context& ctx, std::span<brisel::Brisel> coins,
                                                          const packet::Response& response) const;
};

}  // namespace bd::kolva
