#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <variant>

#include "internal/kolva/coin_output.h"
#include "internal/kolva/servant.h"

namespace bd::kolva {

// What a server holds of one coin, one byte a coin in a mixed find answer.
inline constexpr uint8_t FIND_MIXED_NONE = 0;
inline constexpr uint8_t FIND_MIXED_AN = 1;
inline constexpr uint8_t FIND_MIXED_PAN = 2;

struct FindResult {
  uint64_t CoinsFixed = 0;     // value of the coins that 14 or more servers passed
  uint64_t CoinsNotFixed = 0;  // not filled by the command
};

// Recovers coins in limbo: every server says whether it holds each coin's
// number or its proposed number, and where it holds the proposed one the
// coin takes it as its number there.
struct Find : Servant {
  explicit Find(Servant s) : Servant(std::move(s)) {}

  // Per coin: denomination, serial number, number and proposed number.
  static constexpr size_t kBytesPerCoin = 37;

  // Every batch is graded and handed to the callback, with or without quorum; a
  // batch without quorum shows only in the log. ERROR_KOLVA_QUORUM when 12 or
  // fewer servers are active (nothing is sent); otherwise no error.
  perror::Result<FindResult> Run(const logger::Context& ctx, std::span<brisel::Brisel> coins);
  // One batch; the error is the quorum's.
  BatchOutcome<FindResult> ProcessFind(const logger::Context& ctx, std::span<brisel::Brisel> coins);

  // 208 or 242: none held (fail); 209: the numbers (pass); 210: the
  // proposed numbers (pass, adopted); 211: one byte a coin (0 neither, 1 the
  // number, 2 the proposed number); anything else is an error.
  std::pair<Verdict, std::monostate> FindSuccessFunction(const logger::Context& ctx, std::span<brisel::Brisel> coins,
                                                         const packet::Response& response) const;
};

}  // namespace bd::kolva
