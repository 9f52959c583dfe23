#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "internal/kolva/servant.h"

namespace bd::kolva {

// A locker is known to server i by a 16-byte key of that server alone; the
// locker operation derives the 25 keys from a transmit code. Keys are
// secrets: they never go into a log line.
using LockerKey = std::array<uint8_t, 16>;
using LockerKeys = std::array<LockerKey, kServers>;

// Key i is the MD5 digest of i in decimal, the code's first piece, "-" and
// its second piece, with its last four bytes set to 0xFF. Pieces after the
// second are ignored and the letter case is kept as given.
// ERROR_INVALID_REGEX "Invalid transmit code" for a code without a dash.
perror::Result<LockerKeys> GetLockerIDsFromTransmitCode(const logger::Context& ctx, std::string_view code);

}  // namespace bd::kolva
