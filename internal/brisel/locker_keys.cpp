/*
 * Derives a locker's 25 server keys from its transmit code by hashing one text per server.
 */
#include "internal/brisel/locker_keys.h"

#include <algorithm>
#include <string>

#include "internal/utils/utils.h"

namespace bd::brisel {

std::optional<LockerKeyList> LockerKeysOf(std::string_view code) {
  const size_t dash = code.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view first = code.substr(0, dash);
  std::string_view second = code.substr(dash + 1);
  // Without a second dash, find gives npos and substr keeps the whole rest.
  second = second.substr(0, second.find('-'));  // a further piece is ignored

  LockerKeyList keys{};
  for (int i = 0; i < kServers; ++i) {
    // For code "AB-CD", server 3 hashes "3AB-CD"; the number in front makes the texts differ.
    std::string text = std::to_string(i);
    text.append(first).append("-").append(second);
    const auto digest = utils::GetMD5Bytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    std::copy(digest.begin(), digest.end(), keys[i].begin());
    for (size_t b = 12; b < 16; ++b) keys[i][b] = 0xFF;
  }
  return keys;
}

}  // namespace bd::brisel
