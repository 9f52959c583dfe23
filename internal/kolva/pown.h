#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/kolva/coin_output.h"
#include "internal/kolva/servant.h"

namespace bd::kolva {

struct PownOutput : CoinTotals {
  uint64_t TotalWrongType = 0;      // never set here; the import keeps its own
  uint64_t TotalAlreadyExists = 0;  // never set here; the import keeps its own
  std::optional<std::vector<CoinOutput>> Coins;  // none until a batch ran
  DetailList Details;

  // {"total", "authentic", "fracked", "limbo", "counterfeit", "unknown",
  //  "wrong_type", "already_exists", "coins", "details"}
  nlohmann::ordered_json Json() const;
};

// Has the servers check coins and, where a coin passes, take over its
// proposed number, so that the coin is held under numbers of the wallet's
// own making. Every batch is graded and filed through the callback, with or
// without quorum.
struct Pown : Servant {
  explicit Pown(Servant s) : Servant(std::move(s)) {}

  // 37 body bytes a coin: denomination, serial number, number and proposed
  // number for the server.
  static constexpr size_t kBytesPerCoin = 37;

  // The coins carry their proposed numbers (GenerateMyPans). Never fails.
  PownOutput Run(const logger::Context& ctx, std::span<brisel::Brisel> coins);
  // One batch: statuses, grades and, for every server that passed a coin,
  // its number are set in place.
  BatchOutcome<PownOutput> ProcessPown(const logger::Context& ctx, std::span<brisel::Brisel> coins);
};

}  // namespace bd::kolva
