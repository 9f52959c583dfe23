/*
 * Finds servers that answered far later than the rest and marks them as not responding. The
 * latencies of those that answered give a mean and a deviation, from which a threshold is made;
 * the sorted latencies are then cut at the first gap wider than it. The threshold can also be
 * published as a global timeout.
 */
#include "internal/monitor/latency.h"

#include <algorithm>
#include <cstdlib>

#include "internal/config/config.h"

namespace bd::monitor {

namespace {

// floor(sqrt(v)) without the rounding of floating point.
int64_t IntegerSqrt(int64_t v) {
  if (v <= 0) return 0;
  int64_t lo = 0, hi = std::min<int64_t>(v, 3037000499);  // hi * hi fits in 64 bits
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo + 1) / 2;
    // Dividing avoids overflow of mid * mid, and mid is at least 1 here. It is rounded up so that
    // lo = mid always advances. For v = 10, mid goes 5, 2, 3, 4 and the result is 3.
    if (mid <= v / mid) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
}

}  // namespace

void SortByLatency(PairList& list) {
  std::sort(list.begin(), list.end(), [](const Pair& a, const Pair& b) {
    // Equal latencies are ordered by server index, since std::sort is not stable.
    return a.Value != b.Value ? a.Value < b.Value : a.Key < b.Key;
  });
}

LatencyStats ComputeStats(const PairList& sample) {
  LatencyStats s;
  s.n = static_cast<int>(sample.size());
  if (s.n == 0) return s;
  int64_t sum = 0;
  for (const auto& p : sample) sum += p.Value;
  s.mean = sum / s.n;
  int64_t squares = 0;
  for (const auto& p : sample) squares += (p.Value - s.mean) * (p.Value - s.mean);
  // Divisions drop the fraction: 100, 110 and 120 give mean 110, variance 66, sigma 8 and
  // threshold 126.
  s.sigma = IntegerSqrt(squares / s.n);
  s.threshold = std::llabs(s.mean + 2 * s.sigma);
  return s;
}

kolva::StatusArray UpdatePownArrayCommon(const logger::Context& ctx, std::span<const config::Verdict> statuses,
                                         std::span<const int64_t> latencies, bool calcDeviation) {
  const auto& log = logger::L(ctx);
  kolva::StatusArray out{};
  const size_t servers = std::min({statuses.size(), latencies.size(), out.size()});
  std::copy_n(statuses.begin(), std::min(statuses.size(), out.size()), out.begin());

  PairList sample;
  for (size_t i = 0; i < servers; ++i) {
    // Servers without a response would distort the mean; those that answered with another failure
    // still count.
    if (statuses[i] != config::KOLVA_STATUS_NORESPONSE) sample.push_back({static_cast<int>(i), latencies[i]});
  }
  if (sample.empty()) {
    log.Debug("No KOLVA servers responded");
    return out;
  }

  const LatencyStats s = ComputeStats(sample);
  log.Debugf("%d KOLVA servers replied to Echo. Mean is %dms, sigma is %dms, latency + 2nd deviation is %dms", s.n,
             s.mean, s.sigma, s.threshold);
  if (calcDeviation) config::GLOBAL_NEXT_2ND_DEVIATION_TIMEOUT_MS = s.threshold;

  SortByLatency(sample);
  size_t cut = sample.size();
  int64_t previous = 0;
  for (size_t k = 0; k < sample.size(); ++k) {
    // The gap to the previous latency is compared, not the latency itself. With 24 servers at 100
    // and one at 2000, the threshold is 176 + 2 * 372 = 920, and the gap of 1900 cuts off the
    // last. A previous latency of 0 is no basis for a gap.
    if (k > 0 && previous != 0 && sample[k].Value - previous > s.threshold) {
      cut = k;
      break;
    }
    previous = sample[k].Value;
  }
  for (size_t k = cut; k < sample.size(); ++k) {
    log.Debugf("Marking r%d as unavailable", sample[k].Key);
    out[sample[k].Key] = config::KOLVA_STATUS_NORESPONSE;
  }
  return out;
}

kolva::StatusArray UpdatePownArrayCommon(const logger::Context& ctx, const kolva::EchoOutput& echo,
                                         bool calcDeviation) {
  return UpdatePownArrayCommon(ctx, echo.PownArray, echo.Latencies, calcDeviation);
}

}  // namespace bd::monitor
