#include <array>

#include "internal/brisel/brisel.h"

// A denomination code is a signed power-of-ten exponent d from -8 to 6 in one
// byte (248..255 stand for -8..-1); a coin of exponent d is worth 10^(d+8)
// units of 10^-8 coin.
namespace bd::brisel {

namespace {

// Units by code: 10^(d+8) for the exponent d of a valid code, 0 otherwise.
// A wallet values every coin of its index through this table.
constexpr std::array<uint64_t, 256> kUnits = [] {
  std::array<uint64_t, 256> t{};
  for (int d = -8; d <= 6; ++d) {
    uint64_t v = 1;
    for (int i = 0; i < d + 8; ++i) v *= 10;
    t[static_cast<uint8_t>(static_cast<int8_t>(d))] = v;
  }
  return t;
}();

}  // namespace

bool IsValidDenomination(uint8_t denomination) { return denomination <= 6 || denomination >= 248; }

uint64_t GetBalancePartByDenominationCode(uint8_t denomination) { return kUnits[denomination]; }

perror::Result<uint8_t> GetLowerDenomination(uint8_t denomination) {
  if (denomination == config::DEN_1) return config::DEN_0_1;
  if ((denomination >= 1 && denomination <= 6) || (denomination >= 249)) {
    return static_cast<uint8_t>(denomination - 1);
  }
  return perror::Fail(perror::ERROR_INVALID_DENOMINATION, "Invalid Denomination");
}

uint64_t GetTotalAmount(std::span<const Brisel> coins) {
  uint64_t total = 0;
  for (const auto& c : coins) total += c.GetValue();
  return total;
}

int GetLegacyDenomination(uint32_t sn) {
  if (sn == 0) return 0;
  if (sn <= 2097152) return 1;
  if (sn <= 4194304) return 5;
  if (sn <= 6291456) return 25;
  if (sn <= 14680064) return 100;
  if (sn <= 16777216) return 250;
  return 0;
}

}  // namespace bd::brisel
