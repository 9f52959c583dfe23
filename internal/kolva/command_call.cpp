#include "internal/kolva/command_call.h"

#include "internal/kolva/bodies.h"

namespace bd::kolva {

perror::Result<> RequireProposedNumbers(const logger::Context& ctx, std::span<const brisel::Brisel> coins) {
  for (const auto& c : coins) {
    for (int j = 0; j < kServers; ++j) {
      if (IsNumber(c.Pans[j])) continue;
      logger::L(ctx).Errorf("Coin %d:%d has no usable proposed number for KOLVA%d", c.Denomination, c.Sn, j);
      return perror::Fail(perror::ERROR_INTERNAL, "Coin has no usable proposed number");
    }
  }
  return {};
}

}  // namespace bd::kolva
