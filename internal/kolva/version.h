#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "internal/kolva/servant.h"

namespace bd::kolva {

struct VersionOutput {
  // Per server its 8-byte version text, or empty.
  std::array<std::string, kServers> Versions;

  // {"versions": [25 texts]}
  nlohmann::ordered_json Json() const;
};

// Asks every server for its version text. No quorum; it never fails.
struct Version : Servant {
  explicit Version(Servant s) : Servant(std::move(s)) {}

  static constexpr size_t kAnswerSize = 8;

  perror::Result<VersionOutput> Run(const logger::Context& ctx);
};

// The bytes as UTF-8 text, every byte that is not part of a valid sequence
// replaced by U+FFFD: a server's text must never make the answer that
// carries it unencodable.
std::string ValidUtf8(std::string_view bytes);

}  // namespace bd::kolva
