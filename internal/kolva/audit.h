#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <utility>

#include <nlohmann/json.hpp>

#include "internal/kolva/servant.h"

namespace bd::kolva {

struct AuditOutput {
  // Per server: denomination code -> number of coins it holds; empty for a
  // server without a usable answer.
  std::array<std::map<uint8_t, uint32_t>, kServers> KOLVAResponses;

  // {"KOLVAResponses": [{"<code>": count, ...} x 25]}
  nlohmann::ordered_json Json() const;
};

// Asks every server how many coins of each denomination it holds. No quorum;
// it never fails.
struct Audit : Servant {
  explicit Audit(Servant s) : Servant(std::move(s)) {}

  // 15 records of 4 bytes: the denomination code, then a 24-bit count.
  static constexpr size_t kAnswerSize = 60;

  perror::Result<AuditOutput> Run(const logger::Context& ctx);
  // One server's answer; records with an unknown code are skipped, a later
  // record of the same code replaces an earlier one.
  static std::map<uint8_t, uint32_t> ReadAudit(const logger::Context& ctx, int server, std::span<const uint8_t> data);
};

}  // namespace bd::kolva
