#include <bit>
#include <cmath>

#include "internal/config/constants.h"
#include "internal/utils/utils.h"

namespace bd::utils {

double RoundFloat(double val, unsigned precision) {
  const double r = std::pow(10.0, precision);
  // std::round rounds halves away from zero.
  return std::round(val * r) / r;
}

double GetBalanceFloat(uint64_t val) {
  return RoundFloat(static_cast<double>(val) / 100000000.0, 8);
}

// (num mod 10^place) / 10^(place-1) equals (num / 10^(place-1)) mod 10, which
// needs no power that could overflow 64 bits.
int GetDigit(uint64_t num, int place) {
  if (place < 1) return 0;
  for (int i = 1; i < place; i++) {
    if (num == 0) return 0;
    num /= 10;
  }
  return static_cast<int>(num % 10);
}

std::array<uint8_t, 4> ExplodeSn(uint32_t sn) {
  return {static_cast<uint8_t>(sn >> 24), static_cast<uint8_t>(sn >> 16), static_cast<uint8_t>(sn >> 8),
          static_cast<uint8_t>(sn)};
}

// Fewer than three bytes give 0 rather than a read past the end.
uint32_t GetUint24(std::span<const uint8_t> b) {
  if (b.size() < 3) return 0;
  return static_cast<uint32_t>(b[0]) << 16 | static_cast<uint32_t>(b[1]) << 8 | b[2];
}

int64_t GetTotalIterations(int64_t coinCount, int64_t strideSize) {
  if (strideSize < 1 || coinCount < 1) return 0;
  const int64_t batches = coinCount / strideSize + (coinCount % strideSize != 0 ? 1 : 0);
  return batches * config::TOTAL_KOLVA_NUMBER;
}

int CountBits(uint64_t v) { return std::popcount(v); }

}  // namespace bd::utils
