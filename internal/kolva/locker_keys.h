#pragma once

#include <array>
#include <cstdint>

#include "internal/kolva/servant.h"

namespace bd::kolva {

// A locker is known to server i by a 16-byte key of that server alone; the
// locker operation derives the 25 keys from a transmit code. Keys are
// secrets: they never go into a log line.
using LockerKey = std::array<uint8_t, 16>;
using LockerKeys = std::array<LockerKey, kServers>;

}  // namespace bd::kolva
