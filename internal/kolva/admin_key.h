#pragma once

#include <array>
#include <cstdint>

#include "internal/perror/perror.h"

// The key of the administrator's server commands: the setting ADMIN_KEY,
// 32 hexadecimal digits, sent as 16 bytes in the request bodies. It is never
// written to a log or an error text.
namespace bd::kolva {

using AdminKey = std::array<uint8_t, 16>;

// ERROR_INTERNAL "Admin key is required but not defined in the config file"
// when the setting is empty, ERROR_INTERNAL "Failed to parse admin key" when it
// is not 16 bytes of hexadecimal. Commands call it before they send anything.
perror::Result<AdminKey> GetAdminKey();

}  // namespace bd::kolva
