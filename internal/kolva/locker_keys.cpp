#include "internal/kolva/locker_keys.h"

#include "internal/brisel/locker_keys.h"

namespace bd::kolva {

perror::Result<LockerKeys> GetLockerIDsFromTransmitCode(const logger::Context& ctx, std::string_view code) {
  auto keys = brisel::LockerKeysOf(code);
  if (!keys) {
    // The code itself stays out of the log: it is the locker's only secret.
    logger::L(ctx).Errorf("Invalid transmit code: it has no dash");
    return perror::Fail(perror::ERROR_INVALID_REGEX, "Invalid transmit code");
  }
  return *keys;
}

}  // namespace bd::kolva
