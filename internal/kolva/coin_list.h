#pragma once

#include <cstdint>
#include <span>

#include "internal/brisel/brisel.h"
#include "internal/logger/logger.h"
#include "internal/packet/request.h"
#include "internal/packet/response.h"
#include "internal/perror/perror.h"

// What the commands that name a list of coins (create, free, pick-up)
// share: their body, and a verdict that covers the whole list at once.
namespace bd::kolva {

// The head, then per coin its denomination byte and serial number.
// ERROR_INTERNAL "Too many coins for one request" when the body would not fit
// the 16-bit length of a request: such a request is refused before anything is
// sent rather than sent with a length that wrapped.
perror::Result<packet::Bytes> CoinListBody(const logger::Context& ctx, std::span<const uint8_t> head,
                                           std::span<const brisel::Brisel> coins);
// The body of an administrator's coin list in a session: the session id,
// the admin key (refused when missing or malformed), then the coin list.
perror::Result<packet::Bytes> SessionCoinListBody(const logger::Context& ctx, std::span<const uint8_t> sessionID,
                                                  std::span<const brisel::Brisel> coins);

// Status 250 passes every coin at the answering server and is a valid
// answer (a pass); any other status is logged and gives every coin, and the
// request, an error.
config::Verdict JudgeWholeList(const logger::Context& ctx, std::span<brisel::Brisel> coins,
                               const packet::Response& response);

}  // namespace bd::kolva
