#pragma once

#include <span>
#include <utility>

#include "internal/kolva/servant.h"

// The pieces that the commands of lockers, keys, repair and change share on
// top of the servant: the check of the proposed numbers they send and the
// commands' own success functions as the servant's.
namespace bd::kolva {

// ERROR_INTERNAL unless every coin carries proposed numbers (a coin whose
// proposals were never drawn reads as zeros): the commands whose servers
// take a proposed number as the coin's only number refuse to send zeros
// that nobody chose.
perror::Result<> RequireProposedNumbers(const logger::Context& ctx, std::span<const brisel::Brisel> coins);

// A command's member success function as the servant's SuccessFunction.
template <class Self, class V>
SuccessFunction<V> Bind(const Self* self,
                        std::pair<Verdict, V> (Self::*fn)(const logger::Context&, std::span<brisel::Brisel>,
                                                          const packet::Response&) const) {
  return [self, fn](const logger::Context& ctx, std::span<brisel::Brisel> coins, const packet::Response& r) {
    return (self->*fn)(ctx, coins, r);
  };
}

}  // namespace bd::kolva
