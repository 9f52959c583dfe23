#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "internal/brisel/brisel.h"
#include "internal/kolva/servant.h"
#include "internal/logger/logger.h"
#include "internal/packet/request.h"

// What the two requests of an exchange of coins share: the session id that
// ties them together and the body of the exchange itself.
namespace bd::kolva {

// Drawn afresh by the request that opens the session, the same for all 25
// servers.
using SessionID = std::array<uint8_t, 4>;

// A break gives one coin for ten, a join ten for one.
inline constexpr size_t kChangeCoins = 10;

// How the change commands report fewer than 13 valid answers: one message
// for the three, the log line of ShowChange and Break (Join has its own).
inline constexpr QuorumText kChangeQuorum{"Not enough valid responses for GetAvailableChangeSNs",
                                          "Not enough valid responses from the KOLVA servers for GetAvailableSNs"};

// ERROR_INTERNAL "We need exactly 10 coins to make change" for another
// count.
perror::Result<> RequireTenCoins(const logger::Context& ctx, size_t count);

// Which numbers of a coin go into an exchange: its own (Ans) for a coin
// given up, its proposed ones (Pans) for a coin made.
using NumberField = brisel::NumberList brisel::Brisel::*;

// The 235-byte body of an exchange for server `server`: the session id,
// then the single coin (denomination, serial number, its number of
// `oneNumbers`), then each of the ten coins in list order with its number
// of `tenNumbers`.
packet::Bytes ExchangeBody(const SessionID& session, const brisel::Brisel& one, NumberField oneNumbers,
                           std::span<const brisel::Brisel> ten, NumberField tenNumbers, int server);

}  // namespace bd::kolva
