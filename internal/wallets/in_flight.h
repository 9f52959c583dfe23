#pragma once

#include <cstddef>

#include "internal/wallets/wallet.h"

// Coins in flight are the flight engine's (internal/flight): what every
// exchange that sends numbers the wallet made writes into "Limbo" before
// its request leaves, and settles after. What the wallet's index needs of
// them is here: a coin in flight is never handed to another operation.
namespace bd::wallets {

// Takes out of the wallet's index (CoinsByDenomination, and their counts
// in Denominations) every coin of "Bank" and "Fracked" that has a copy in
// "Limbo": a coin in flight, given up in an exchange or renumbered by one,
// whose outcome only the recovery settles. Picking from the index
// afterwards never hands such a coin to another operation. "Limbo" is
// listed once; returns how many coins were set aside.
size_t SetAsideInFlight(const Ctx& ctx, Wallet& wallet);

}  // namespace bd::wallets
