#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include <nlohmann/json.hpp>

#include "internal/kolva/servant.h"

namespace bd::kolva {

// One server's request counters; all 0 without a usable answer.
struct ShowStatsItem {
  uint64_t EchoCnt = 0;
  uint64_t PownCount = 0;
  uint64_t PownValueCount = 0;
  uint64_t RequestsCount = 0;

  // {"echo_count", "pown_count", "pown_value_count", "request_count"}
  nlohmann::ordered_json Json() const;
};

struct ShowStatsOutput {
  std::array<ShowStatsItem, kServers> Data;

  // {"Data": [25 items]}
  nlohmann::ordered_json Json() const;
};

// Asks every server for its request counters: an administrator command that
// carries the admin key. No quorum.
struct ShowStats : Servant {
  explicit ShowStats(Servant s) : Servant(std::move(s)) {}

  // Four 64-bit counters, little-endian.
  static constexpr size_t kAnswerSize = 32;

  // Fails only on the admin key (GetAdminKey), before anything is sent.
  perror::Result<ShowStatsOutput> Run(const logger::Context& ctx);
};

}  // namespace bd::kolva
