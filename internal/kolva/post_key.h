#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <variant>

#include "internal/kolva/servant.h"

namespace bd::kolva {

// Entry i is the part of a key that server i keeps. Parts are secrets: they
// never go into a log line.
using KeyParts = std::array<packet::Bytes, kServers>;

// Per server whether it took its part: a pass for each that answered 250.
struct PostKeyOutput {
  StatusArray Statuses{};
};

// Leaves a key on the servers under a key id, one part a server, together
// with the coin that posted it.
struct PostKey : Servant {
  explicit PostKey(Servant s) : Servant(std::move(s)) {}

  // The block that carries a part, and the longest part that fits it from
  // every offset (0 to 31).
  static constexpr size_t kBlockSize = 128;
  static constexpr size_t kMaxOffset = 31;
  static constexpr size_t kMaxPartSize = kBlockSize - kMaxOffset;

  // Succeeds when 13 or more servers accepted their parts, and tells which
  // did; the parts that fewer servers accepted stay there. ERROR_KOLVA_QUORUM when 12 or fewer servers
  // are active or fewer than 13 accepted; ERROR_INTERNAL for a part longer than
  // 97 bytes (nothing is sent).
  perror::Result<PostKeyOutput> Run(const logger::Context& ctx, uint8_t den, uint32_t sn,
                                    std::span<const uint8_t> keyID, const KeyParts& keyParts);

  // Only 250 is a valid answer.
  std::pair<Verdict, std::monostate> PostKeySuccessFunction(const logger::Context& ctx, std::span<brisel::Brisel> coins,
                                                            const packet::Response& response) const;
};

}  // namespace bd::kolva
