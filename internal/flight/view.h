#pragma once

#include <string>
#include <vector>

#include "internal/flight/engine.h"

// The flights a wallet's "Limbo" holds, as the recovery finds them on disk:
// each record with the copies of its coins and the wallet's own files of
// them, and the coins in "Limbo" that no record names (an import's coins in
// limbo, or a flight of a version that kept no record). Nothing is asked
// of the servers here: `seen` is all Silent and `asked` false until the
// recovery's find fills them.
namespace bd::flight {

struct OpenFlights {
  std::vector<FlightView> flights;
  // One view of every loose coin (record empty).
  FlightView loose;
  // Records that do not read: their coins are taken as loose ones.
  std::vector<std::string> unread;
};

// The files of the coins in flight are read here, those of "Bank" and
// "Fracked" by names listed from disk (the wallet's index, CoinsByDenomination,
// stands in for a folder that cannot be listed). Fails only when "Limbo"
// cannot be listed.
perror::Result<OpenFlights> ReadOpenFlights(const Ctx& ctx, const wallets::Wallet& wallet);

// The same view read again from disk for one record (after a stage was
// applied): none when the record is gone or does not read.
std::optional<FlightView> ReadFlight(const Ctx& ctx, const wallets::Wallet& wallet, const std::string& record);

}  // namespace bd::flight
