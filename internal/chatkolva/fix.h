#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/chatkolva/getticket.h"
#include "internal/chatkolva/servant.h"

// Fix (command 50 "fix2"): one chat server that fails a coin is asked to
// take it back. The request carries the coin's number for that server and
// the tickets of all 25 servers, which vouch for the coin; the fix has
// worked when the server passes the coin. Over TCP, to that server only.
namespace bd::chatkolva {

class Fix {
 public:
  explicit Fix(Servant servant) : servant_(std::move(servant)) {}

  // True when server r now passes the coin. A pass or a fail of server r
  // becomes the coin's status there and the coin is graded again (its stored
  // pown string stays). Errors: 4120 "Failed to decode PG: ..." when the
  // coin's number for r is not 32 hex digits, 4120 "Failed to decode
  // ticket" for a ticket that is neither empty nor 8 hex digits (nothing
  // sent in either case); 4191 "Failed to fix" when r fails the coin; 4191
  // "Invalid status from KOLVA" for any other outcome, the coin unchanged.
  // coinType is not used.
  perror::Result<bool> ProcessTarnelFix(const logger::Context& ctx, int r, chatcoin::Brisel& coin,
                                        const TicketList& tickets, uint16_t coinType);

  Servant& servant() { return servant_; }

 private:
  Servant servant_;
};

}  // namespace bd::chatkolva
