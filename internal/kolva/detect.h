#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/kolva/coin_output.h"
#include "internal/kolva/servant.h"

namespace bd::kolva {

struct DetectOutput : CoinTotals {
  std::vector<CoinOutput> Coins;
  std::optional<DetailList> Details;  // none until a batch failed

  // {"total", "authentic", "fracked", "limbo", "counterfeit", "unknown",
  //  "coins", "details"}
  nlohmann::ordered_json Json() const;
};

// Has the servers check coins without changing anything on them. A batch
// without quorum is counted as unknown and not filed.
struct Detect : Servant {
  explicit Detect(Servant s) : Servant(std::move(s)) {}

  // 21 body bytes a coin: denomination, serial number, number for the server.
  static constexpr size_t kBytesPerCoin = 21;

  // 4192 "No coins to detect" for no coins; otherwise no error.
  perror::Result<DetectOutput> Run(const logger::Context& ctx, std::span<brisel::Brisel> coins);
  // One batch: the coins' statuses and grades are set in place.
  BatchOutcome<DetectOutput> ProcessDetect(const logger::Context& ctx, std::span<brisel::Brisel> coins);
};

}  // namespace bd::kolva
