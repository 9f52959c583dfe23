#pragma once

#include <optional>
#include <vector>

#include "internal/billing/billing.h"

// The counters file of the billing; see billing.h for its form.
namespace bd::billing {

// The counters of ".versions": none when the file cannot be read or holds
// no counters (both logged as warnings); 25 zeros when it has no
// "tokens_used"; an empty list for "tokens_used" null or []. Any other list
// is cut or filled with zeros to 25 counters; "total_tokens_used" is not
// read.
std::optional<std::vector<int64_t>> ReadCounters(const logger::Context& ctx);
// Rewrites ".versions" whole from the balance (failures logged as warnings).
perror::Result<> WriteCounters(const logger::Context& ctx, const Balance& b);

}  // namespace bd::billing
