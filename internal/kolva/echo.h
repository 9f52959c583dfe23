#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "internal/kolva/servant.h"

namespace bd::kolva {

struct EchoOutput {
  int Online = 0;          // servers whose request status is 1
  std::string PownString;  // the request statuses as letters
  StatusArray PownArray{};
  std::array<int64_t, kServers> Latencies{};  // ms; 0 without a checked answer

  // {"online", "pownstring", "pownarray", "latencies"}
  nlohmann::ordered_json Json() const;
};

// Asks every server for a sign of life and times each answer. It has no
// quorum and never fails.
struct Echo : Servant {
  explicit Echo(Servant s) : Servant(std::move(s)) {}

  EchoOutput Run(const logger::Context& ctx);
  // Only status 250 passes.
  std::pair<Verdict, std::monostate> EchoSuccessFunction(const logger::Context& ctx, std::span<brisel::Brisel> coins,
                                                         const packet::Response& response) const;
};

}  // namespace bd::kolva
