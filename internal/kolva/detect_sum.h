#pragma once

#include <span>
#include <utility>

#include "internal/kolva/detect.h"
#include "internal/kolva/servant.h"

namespace bd::kolva {

// Reported exactly as a detect is.
using DetectSumOutput = DetectOutput;

// Checks coins against the servers without changing anything, proving them
// with one sum of their numbers per server instead of every number (the
// locker store's pre-check). A batch without quorum is counted as unknown
// and not handed to the callback.
struct DetectSum : Servant {
  explicit DetectSum(Servant s) : Servant(std::move(s)) {}

  // 5 body bytes a coin (denomination, serial number), then the 16-byte sum.
  static constexpr size_t kBytesPerCoin = 5;

  // ERROR_NO_COINS "No coins to detect" for no coins; otherwise no error.
  perror::Result<DetectSumOutput> Run(const logger::Context& ctx, std::span<brisel::Brisel> coins);
  // One batch: the coins' statuses and grades are set in place.
  BatchOutcome<DetectSumOutput> ProcessDetectSum(const logger::Context& ctx, std::span<brisel::Brisel> coins);
};

}  // namespace bd::kolva
