#pragma once

// The median of a benchmark's figures (runs, ratios): the middle one, or the
// mean of the two middle ones; 0 for none.

#include <algorithm>
#include <vector>

namespace bench {

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace bench
