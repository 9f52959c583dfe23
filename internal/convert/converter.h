#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "internal/brisel/brisel.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"
#include "internal/tasks/progress.h"
#include "internal/wallets/wallet.h"

// The conversion of legacy coins into current coins of the same total value
// in a wallet: the servers take the legacy coins (shard switch) and offer
// serial numbers of current coins; the new coins are chosen by the decimal
// digits of the total, claimed (pick-up) and saved in the wallet by grade.
namespace bd::convert {

struct ConvertResponse {
  uint64_t TotalCoins = 0;      // units: the value of the new coins asked for
  uint64_t TotalConverted = 0;  // units: the saved new coins that 14 or more servers passed
  // The new coins now in the wallet, graded, with their numbers.
  std::vector<brisel::Brisel> Coins;

  // {"coins": the saved coins in their JSON form}
  nlohmann::ordered_json Json() const;
};

// Serves one call. The legacy coins themselves are not filed here: the
// caller owns their files.
struct Converter {
  // The task's progress queue: one message per server answer of each of the
  // two server commands.
  tasks::ProgressChannel progressChannel;
  // Set by Convert to the wallet it loads.
  std::optional<wallets::Wallet> Wallet;

  // The caller holds the wallet's lock (wallets::LockWallet) from before this
  // call until it is done with the result: a rename or delete of the wallet
  // between the load and the last new coin's file would lose the new coins.
  // Without it the call is refused (ERROR_INTERNAL) before anything is done.
  //
  // Refused before any server is asked: a wallet that does not load, no coin
  // (ERROR_NO_COINS), more than 8000 coins (ERROR_TOO_MANY_COINS), coins of
  // different shards (ERROR_NO_COINS), coins of a current shard
  // (ERROR_CONVERT), a total of 1000000 coins or more (ERROR_TOO_MANY_COINS),
  // 13 or more servers excluded (ERROR_CONNECT). The conversion is a flight
  // of the flight engine: the session and the legacy coins are on disk in
  // "Limbo" before the shard switch leaves, the new coins chosen from the
  // offer and the seeds of their numbers before the pick-up does, so that a
  // kill or a split answer at any point ends, through the recovery, with the
  // coins converted or still legacy. The errors of the shard switch when
  // the servers refused it at once (nothing left); otherwise
  // ERROR_KOLVA_QUORUM "The conversion awaits limbo recovery: <why>" while
  // the flight waits.
  perror::Result<ConvertResponse> Convert(const logger::Context& ctx, std::string_view name,
                                          std::span<const brisel::Brisel> coins);
};

Converter New(tasks::ProgressChannel progressChannel);

}  // namespace bd::convert
