#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "internal/api/validation.h"

// Amounts that enter the API in coins, with up to eight decimals.
namespace bd::api {

// Reads a number field (a missing key or null leaves it); false for a value
// of another type.
bool ReadAmount(const nlohmann::json& j, const char* key, double& out);

// The amount in units of 10^-8, rounded to the nearest unit: 0.29 is
// 29000000 (a cut would lose the unit that the binary fraction lies
// below). None for an amount that is negative, not finite, or of 10^15
// units or more, which the fifteen denominations cannot write.
std::optional<uint64_t> ToUnits(double coins);

// The rule of an amount field: "must be a valid amount" for one that
// ToUnits refuses.
RuleResult ValidAmount(const double& coins);

// "must be no less than 1e-08" for a number below one unit, negative ones
// included; 0 is left to the rule that requires a value, and a value that
// is not finite to ValidAmount, so that each refusal names its reason.
RuleResult AtLeastOneUnit(const double& coins);

}  // namespace bd::api
