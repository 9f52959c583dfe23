#pragma once

#include "internal/chatkolva/servant.h"

namespace bd::chatkolva {

// The 25 requests of a command about coins (detect, tickets): to server i
// each coin's serial number and its number for server i, in the coins'
// order, long requests marked (UpdateHeaderUdpPackets). 4120 when a number
// is not 32 hex digits; nothing is made then.
perror::Result<Requests> CoinRequests(const logger::Context& ctx, uint16_t code, Coins coins);

}  // namespace bd::chatkolva
