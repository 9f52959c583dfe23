#pragma once

#include <optional>

#include "internal/brisel/brisel.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

namespace bd::packet {

// The coin of the wallet "Default" whose authenticity numbers key this
// command call's requests (one number per server), read from its file; none
// when encryption is disabled or the wallet is empty. The choice is kept in
// the wallet's ".encryption" until that coin leaves "Bank" and "Fracked".
// Callers never stop on an error: they send their requests unencrypted.
perror::Result<std::optional<brisel::Brisel>> GetEncryptionCoin(const logger::Context& ctx);

}  // namespace bd::packet
