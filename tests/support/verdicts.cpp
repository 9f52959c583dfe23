/*
 * Converts between raw message bytes and values, and folds per-coin pass flags into one status,
 * adding a bitmap only when results are mixed.
 */
#include "tests/support/verdicts.h"

#include <algorithm>

namespace bd::testnet::service {

uint32_t ReadBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void AppendBe32(Bytes& out, uint32_t v) {
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<uint8_t>(v >> shift));
}

Number ReadNumber(const uint8_t* p) {
  Number n{};
  std::copy(p, p + n.size(), n.begin());
  return n;
}

Coin ReadCoin(const uint8_t* p) { return {p[0], ReadBe32(p + 1)}; }

Answer Verdicts(const std::vector<bool>& passed) {
  // Tested first, since with no coins the count 0 would equal the size 0 and read as all passed.
  if (passed.empty()) return Answer{kStatusInvalidLength, {}};
  const auto count = std::count(passed.begin(), passed.end(), true);
  if (count == static_cast<std::ptrdiff_t>(passed.size())) return Answer{kStatusAllPass, {}};
  if (count == 0) return Answer{kStatusAllFail, {}};
  // Rounded up to whole bytes: 9 coins take (9 + 7) / 8 = 2 bytes, and unused high bits stay 0.
  Bytes bitmap((passed.size() + 7) / 8, 0);
  for (size_t i = 0; i < passed.size(); ++i) {
    if (passed[i]) bitmap[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  }
  return Answer{kStatusMix, std::move(bitmap)};
}

bool ValidDenomination(uint8_t d) { return d >= 248 || d <= 6; }

}  // namespace bd::testnet::service
