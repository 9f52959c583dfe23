#pragma once

#include <functional>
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
// The checks that change nothing on the coins (detect, and detect by sums)
// share how a batch's answers become grades and how batches fold into one
// result.
//
// Grades every coin of an answered batch and adds it to the output.
void GradeChecked(const logger::Context& ctx, std::span<brisel::Brisel> coins, DetectOutput& out);
// Runs `check` on each batch of the servant's size for `bytesPerCoin` and
// folds the outcomes: a batch without quorum counts as unknown, with its
// details, and is not handed to the servant's callback; a callback that
// fails counts its batch as unknown too. ERROR_NO_COINS for no coins.
perror::Result<DetectOutput> FoldChecks(
    const logger::Context& ctx, const Servant& servant, std::span<brisel::Brisel> coins, size_t bytesPerCoin,
    const std::function<BatchOutcome<DetectOutput>(std::span<brisel::Brisel>)>& check);

struct Detect : Servant {
  explicit Detect(Servant s) : Servant(std::move(s)) {}

  // 21 body bytes a coin: denomination, serial number, number for the server.
  static constexpr size_t kBytesPerCoin = 21;

  // ERROR_NO_COINS "No coins to detect" for no coins; otherwise no error.
  perror::Result<DetectOutput> Run(const logger::Context& ctx, std::span<brisel::Brisel> coins);
  // One batch: the coins' statuses and grades are set in place.
  BatchOutcome<DetectOutput> ProcessDetect(const logger::Context& ctx, std::span<brisel::Brisel> coins);
};

}  // namespace bd::kolva
