#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include <nlohmann/json.hpp>

#include "internal/kolva/coin_output.h"
#include "internal/kolva/locker_keys.h"
#include "internal/kolva/servant.h"

namespace bd::kolva {

// Values in units of 10^-8 coin.
struct StoreSumOutput {
  uint64_t TotalStored = 0;  // coins that 14 or more servers took into the locker
  uint64_t TotalFailed = 0;  // all others

  // {"total_stored", "total_failed"}
  nlohmann::ordered_json Json() const;
};

// Moves coins of the wallet into a locker: server i takes them under locker
// key i once the coins are proven by one sum of their numbers for it.
struct StoreSum : Servant {
  explicit StoreSum(Servant s) : Servant(std::move(s)) {}

  // 5 body bytes a coin, then the 16-byte sum and the 16-byte locker key.
  static constexpr size_t kBytesPerCoin = 5;

  // ERROR_KOLVA_QUORUM when 12 or fewer servers are active (nothing is sent).
  // Otherwise no error: a batch without quorum is counted by its coins' passes
  // like any other, and the callback sees every batch that was sent (a failing
  // callback changes nothing in the totals: the servers hold what they hold,
  // whatever the wallet filed). A batch that beforeBatch refuses is not sent
  // and counts in neither total.
  perror::Result<StoreSumOutput> Run(const logger::Context& ctx, std::span<brisel::Brisel> coins,
                                     const LockerKeys& ans);
  // One batch: the coins' statuses and grades are set in place. The error is
  // the quorum's.
  BatchOutcome<StoreSumOutput> ProcessStoreSum(const logger::Context& ctx, std::span<brisel::Brisel> coins,
                                               const LockerKeys& ans);
};

}  // namespace bd::kolva
