/*
 * Turns the ADMIN_KEY setting into raw bytes, reading the setting on each call.
 */
#include "internal/kolva/admin_key.h"

#include <algorithm>

#include "internal/config/config.h"
#include "internal/utils/utils.h"

namespace bd::kolva {

perror::Result<AdminKey> GetAdminKey() {
  const std::string hex = config::ADMIN_KEY.get();
  if (hex.empty()) {
    return perror::Fail(perror::ERROR_INTERNAL, "Admin key is required but not defined in the config file");
  }
  auto bytes = utils::HexDecode(hex);
  AdminKey key{};
  // The size must match before the copy, which would otherwise overrun the fixed array or leave
  // part of it zero.
  if (!bytes || bytes->size() != key.size()) return perror::Fail(perror::ERROR_INTERNAL, "Failed to parse admin key");
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

}  // namespace bd::kolva
