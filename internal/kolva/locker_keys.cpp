#include "internal/kolva/locker_keys.h"

#include <algorithm>
#include <string>

#include "internal/utils/utils.h"

namespace bd::kolva {

perror::Result<LockerKeys> GetLockerIDsFromTransmitCode(const logger::Context& ctx, std::string_view code) {
  const size_t dash = code.find('-');
  if (dash == std::string_view::npos) {
    // The code itself stays out of the log: it is the locker's only secret.
    logger::L(ctx).Errorf("Invalid transmit code: it has no dash");
    return perror::Fail(perror::ERROR_INVALID_REGEX, "Invalid transmit code");
  }
  const std::string_view first = code.substr(0, dash);
  std::string_view second = code.substr(dash + 1);
  second = second.substr(0, second.find('-'));  // a further piece is ignored

  LockerKeys keys{};
  for (int i = 0; i < kServers; ++i) {
    std::string text = std::to_string(i);
    text.append(first).append("-").append(second);
    const auto digest = utils::GetMD5Bytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    std::copy(digest.begin(), digest.end(), keys[i].begin());
    for (size_t b = 12; b < 16; ++b) keys[i][b] = 0xFF;
  }
  return keys;
}

}  // namespace bd::kolva
