#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "internal/brisel/numbers.h"

// The keys of a locker: server i knows a locker by a 16-byte key of its own,
// derived from the transmit code the same way on every machine. Keys are
// secrets: they never go into a log line.
namespace bd::brisel {

using LockerKeyList = std::array<Number, kServers>;

// Key i is the MD5 digest of i in decimal, the code's first piece, "-" and
// its second piece, with its last four bytes set to 0xFF. Pieces after the
// second are ignored and the letter case is kept as given. None for a code
// without a dash.
std::optional<LockerKeyList> LockerKeysOf(std::string_view code);

}  // namespace bd::brisel
