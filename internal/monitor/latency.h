#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "internal/kolva/echo.h"
#include "internal/kolva/servant.h"
#include "internal/logger/logger.h"

// The latency statistics of an echo pass: which servers answered so much
// later than the others that requests should not wait for them. The chat
// monitor feeds its own echo result through the same rule.
namespace bd::monitor {

// A server and its echo latency in milliseconds.
struct Pair {
  int Key = 0;
  int64_t Value = 0;
};

// Ordered by latency ascending; equal latencies by server index, so that the
// outcome never depends on the sort.
using PairList = std::vector<Pair>;
void SortByLatency(PairList& list);

// The figures of one pass, all in whole milliseconds.
struct LatencyStats {
  int n = 0;              // servers in the sample
  int64_t mean = 0;       // sum / n, the fraction dropped
  int64_t sigma = 0;      // whole part of the square root of the variance
  int64_t threshold = 0;  // |mean + 2 sigma|
};

// The sample is every server whose status is not 4 (no answer); an error
// answer and an untried server count, with the latency they have. Returns
// the statuses with 4 also for the servers cut as too slow: walking the
// sample from the fastest, the first server whose latency exceeds the
// previous one's by more than the threshold is cut with every slower one.
// A step from a previous latency of 0 is not tested. With calcDeviation the
// threshold is stored in GLOBAL_NEXT_2ND_DEVIATION_TIMEOUT_MS. Entries past
// the shorter of the two inputs (at most 25) are left as they are.
kolva::StatusArray UpdatePownArrayCommon(const logger::Context& ctx, std::span<const config::Verdict> statuses,
                                         std::span<const int64_t> latencies, bool calcDeviation);
kolva::StatusArray UpdatePownArrayCommon(const logger::Context& ctx, const kolva::EchoOutput& echo,
                                         bool calcDeviation);

// The statistics of a non-empty sample (n 0 and zeros for an empty one).
LatencyStats ComputeStats(const PairList& sample);

}  // namespace bd::monitor
