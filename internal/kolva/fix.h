#pragma once

#include <span>
#include <string_view>
#include <utility>

#include "internal/kolva/get_ticket.h"
#include "internal/kolva/servant.h"

namespace bd::kolva {

// Asks one server that failed some coins to take new numbers for them: the
// request presents the tickets of all 25 servers and a random seed, from
// which the server and the wallet derive the same new number per coin.
struct Fix : Servant {
  explicit Fix(Servant s) : Servant(std::move(s)) {}

  // Per coin: denomination, serial number; then the 16-byte seed and 25
  // tickets of 4 bytes.
  static constexpr size_t kBytesPerCoin = 5;

  // Sends the request, unencrypted, to server `ridx` alone; only the coins'
  // statuses for that server change, and where it passes a coin the coin's
  // number for it becomes the digest of (ridx, denomination, serial number,
  // seed) (brisel::FixedNumber). No quorum: a server that does not answer leaves its coins unfixed
  // and the call still succeeds. Refused before anything is sent:
  // ERROR_KOLVA_QUORUM when 12 or fewer servers are active, ERROR_INTERNAL for
  // a server index outside 0..24 or a seed that is not 32 hex digits (a number
  // derived from it could not match the server's).
  perror::Result<> ProcessFix(const logger::Context& ctx, int ridx, std::span<brisel::Brisel* const> coins,
                              const TicketList& tickets, std::string_view pg);
};

}  // namespace bd::kolva
