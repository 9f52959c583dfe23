#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/brisel/brisel.h"
#include "internal/kolva/coin_output.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"
#include "internal/tasks/progress.h"
#include "internal/tasks/tasks.h"
#include "internal/wallets/wallet.h"

// The health check of one wallet: the servers detect every coin that is
// not already known to be fracked, and each coin is filed by the grade the
// detection gives. (The join task has its own entry: join::JoinWallet.)
namespace bd::health {

// Values in units of 10^-8 coin; the JSON form gives them in coins.
struct HealthResult {
  uint64_t TotalCoins = 0;           // every coin looked at
  uint64_t TotalCheckedCoins = 0;    // sent to detection
  uint64_t TotalAuthentic = 0;       // detected authentic
  uint64_t TotalAlreadyFracked = 0;  // in "Fracked", not sent
  uint64_t TotalAlreadyLimbo = 0;    // in "Limbo", not sent
  uint64_t TotalFracked = 0;         // detected fracked
  uint64_t TotalCounterfeit = 0;     // detected counterfeit
  uint64_t TotalLimbo = 0;           // detected in limbo
  uint64_t TotalErrors = 0;          // files that did not read
  uint64_t TotalUnknown = 0;         // in detection batches without quorum

  double TotalCoinsFloat = 0;
  double TotalCheckedCoinsFloat = 0;
  double TotalAuthenticFloat = 0;
  double TotalAlreadyFrackedFloat = 0;
  double TotalAlreadyLimboFloat = 0;
  double TotalFrackedFloat = 0;
  double TotalCounterfeitFloat = 0;
  double TotalLimboFloat = 0;
  double TotalErrorsFloat = 0;
  double TotalUnknownFloat = 0;

  kolva::DetailList Details;  // of failed batches; not in the JSON form
  std::vector<kolva::CoinOutput> Coins;
  // Why each flight that the recovery before the check left open waits.
  std::vector<std::string> FlightsWaiting;

  // {"total_coins", "total_checked", "total_authentic",
  //  "total_already_fracked", "total_already_limbo", "total_fracked",
  //  "total_counterfeit", "total_limbo", "total_errors", "total_unknown",
  //  "coins", "flights_waiting": [reason, ...] when a flight waits}
  nlohmann::ordered_json Json() const;
};

class Healther {
 public:
  Healther(tasks::ProgressChannel channel, tasks::TaskPtr task);

  // The caller holds the wallet's lock for the whole check (refused with
  // ERROR_INTERNAL otherwise). The limbo recovery runs first (its failure
  // only logged), so that exchanges left in flight are settled before any
  // coin is judged. Fails when the wallet does not load or the
  // detection cannot start (too few servers); a batch without quorum only
  // counts as unknown. With a task, its work units (25 per batch) and
  // message are set before the first request.
  perror::Result<HealthResult> HealthCheck(const logger::Context& ctx, std::string_view name);

  // Files each coin of a detected batch by its grade; a coin in limbo
  // stays where it is. Never fails.
  perror::Result<> BatchFunction(const logger::Context& ctx, std::span<brisel::Brisel> coins);

  tasks::ProgressChannel progressChannel;
  std::optional<wallets::Wallet> Wallet;  // set by HealthCheck
  tasks::TaskPtr Task;
};

}  // namespace bd::health
