/*
 * Turns a random string into a code with a dash after its third character; a generator error is
 * logged and returned.
 */
#include <string>

#include "internal/locker/locker.h"
#include "internal/utils/utils.h"

namespace bd::locker {

perror::Result<std::string> GenerateTransmitCode(const logger::Context& ctx) {
  auto symbols = utils::GenerateRandomString(7);
  if (!symbols) {
    logger::L(ctx).Errorf("Failed to make a transmit code: %s", symbols.error().Text());
    return std::unexpected(symbols.error());
  }
  // "abcdefg" becomes "abc-defg".
  return symbols->substr(0, 3) + "-" + symbols->substr(3);
}

}  // namespace bd::locker
