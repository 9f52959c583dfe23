/*
 * Stops at the first coin without stored proposed numbers and refuses the whole list for it; an
 * empty list passes.
 */
#include "internal/kolva/command_call.h"

namespace bd::kolva {

perror::Result<> RequireProposedNumbers(const logger::Context& ctx, std::span<const brisel::Brisel> coins) {
  for (const auto& c : coins) {
    if (c.Pans.Stored()) continue;
    logger::L(ctx).Errorf("Coin %d:%d has no proposed numbers", c.Denomination, c.Sn);
    return perror::Fail(perror::ERROR_INTERNAL, "Coin has no usable proposed number");
  }
  return {};
}

}  // namespace bd::kolva
