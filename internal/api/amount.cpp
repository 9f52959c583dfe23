/*
 * Reads coin amounts from JSON, converts them to whole units, and supplies two field rules that
 * share those bounds.
 */
#include "internal/api/amount.h"

#include <cmath>

namespace bd::api {

namespace {

constexpr double kUnitsPerCoin = 100000000.0;
// Below 2^53, so a double still holds each whole unit exactly and the cast in ToUnits cannot
// overflow.
constexpr double kUnitLimit = 1e15;

}  // namespace

bool ReadAmount(const nlohmann::json& j, const char* key, double& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_number()) return false;
  out = it->get<double>();
  return true;
}

std::optional<uint64_t> ToUnits(double coins) {
  if (!std::isfinite(coins) || coins < 0) return std::nullopt;
  const double units = std::round(coins * kUnitsPerCoin);
  if (units >= kUnitLimit) return std::nullopt;
  return static_cast<uint64_t>(units);
}

RuleResult ValidAmount(const double& coins) {
  if (ToUnits(coins)) return std::nullopt;
  return Failure{"must be a valid amount", nullptr};
}

RuleResult AtLeastOneUnit(const double& coins) {
  // ValidAmount alone would let 4e-9 through, since it rounds to 0 units.
  if (coins == 0 || !std::isfinite(coins) || coins >= 1e-8) return std::nullopt;
  return Failure{"must be no less than 1e-08", nullptr};
}

}  // namespace bd::api
