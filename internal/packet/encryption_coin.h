#pragma once

#include <optional>
#include <set>

#include "internal/brisel/brisel.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"
#include "internal/wallets/wallet.h"

namespace bd::packet {

// The coin of the wallet "Default" whose authenticity numbers key this
// command call's requests (one number per server), read from its file; none
// when encryption is disabled or the wallet has no coin that can key them.
// Only a coin of "Bank" that is in no open flight (no copy of it in
// "Limbo") keys requests: a coin given up in an exchange the servers may
// have applied is one they may no longer know. The choice is kept in the
// wallet's ".encryption" and checked against that on every call; a cached
// coin that no longer qualifies is replaced, and so is one in `refused`
// (coins the servers just answered that they do not know).
// Callers never stop on an error: they send their requests unencrypted.
perror::Result<std::optional<brisel::Brisel>> GetEncryptionCoin(const logger::Context& ctx,
                                                                const std::set<wallets::CoinKey>& refused = {});

}  // namespace bd::packet
