#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/flight/engine.h"

// Stores under a transmit code that the wallet made, whose result (the one
// place the code goes to) has not reached its caller yet. Until it has,
// nobody but the flight's record knows the way into the locker: the landing
// keeps every copy and the code (holdForCaller), the recovery leaves such a
// flight alone while this process holds it, and once the caller has read
// the result the release settles the flight as any store: the coins that
// 14 servers stored are the code holder's. A coin that still waits was
// reported to the caller as not stored: the record keeps the code, and the
// recovery takes the coin back. A process that ends before the release
// leaves the record with the code, and the next recovery takes the coins
// back.
namespace bd::flight {

// A store's flight landed; its result waits for the caller. `seen` is what
// the servers said of each coin of the flight, in its order.
void HoldOwnCode(std::string_view wallet, std::string_view record, std::vector<Sight> seen);

// Whether this process holds the flight for its caller.
bool OwnCodeHeld(std::string_view wallet, std::string_view record);

// The caller read the result: the flights held for it are settled, each
// under the wallet's lock (waited for), on a thread of its own so that the
// reader is not kept waiting. `delivered` false (the result was dropped
// unread): they are only forgotten, and the recovery takes them back.
void ReleaseOwnCodes(std::string wallet, std::vector<std::string> records, bool delivered);

// Settles one held flight now; the caller holds the wallet's lock.
void ReleaseOwnCode(const Ctx& ctx, const wallets::Wallet& wallet, const std::string& record);

// Waits until the releases started have ended (for the end of a process or
// a test).
void WaitForReleases();

}  // namespace bd::flight
