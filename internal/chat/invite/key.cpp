#include <algorithm>

#include "internal/chat/invite/invite.h"
#include "internal/utils/utils.h"

namespace bd::chat::invite {

namespace {

// Byte-wise ascending, as the vectors' own order is; spelt out because
// g++ 12 takes the length that their operator<=> hands to memcmp for one
// that may exceed any object (-Wstringop-overread), which it cannot.
constexpr auto ByteOrder = std::ranges::lexicographical_compare;

}  // namespace

perror::Result<Key> DrawSecureKey() {
  auto bytes = utils::GenerateRandomBytes(kKeySize);
  if (!bytes) return std::unexpected(bytes.error());
  Key key{};
  std::copy_n(bytes->begin(), std::min(bytes->size(), kKeySize), key.begin());
  return key;
}

std::vector<std::vector<uint8_t>> Quarters(const Key& key) {
  std::vector<std::vector<uint8_t>> out;
  for (int q = 0; q < kQuarters; ++q) {
    const auto* first = key.data() + static_cast<size_t>(q) * kQuarterSize;
    out.emplace_back(first, first + kQuarterSize);
  }
  return out;
}

bool UsableKey(const Key& key) {
  auto quarters = Quarters(key);
  const std::vector<uint8_t> zero(kQuarterSize, 0);
  if (std::find(quarters.begin(), quarters.end(), zero) != quarters.end()) return false;
  std::ranges::sort(quarters, ByteOrder);
  return std::adjacent_find(quarters.begin(), quarters.end()) == quarters.end();
}

kolva::KeyParts BuildKeyParts(const Key& key) {
  const auto quarters = Quarters(key);
  kolva::KeyParts parts;
  constexpr int kCopies = (kolva::kServers - 1) / kQuarters;  // 6
  for (int i = 0; i < kolva::kServers - 1; ++i) parts[i] = quarters[i / kCopies];
  parts[kolva::kServers - 1] = packet::Bytes(kQuarterSize, 0);
  std::ranges::sort(parts, ByteOrder);
  return parts;
}

std::string SecretOf(std::vector<std::vector<uint8_t>> quarters) {
  std::ranges::sort(quarters, ByteOrder);
  std::vector<uint8_t> joined;
  for (const auto& q : quarters) joined.insert(joined.end(), q.begin(), q.end());
  return utils::HexEncode(joined);
}

}  // namespace bd::chat::invite
