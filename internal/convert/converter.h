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
  // New coins that the servers issued but whose files could not be written:
  // they are in no folder, and their numbers live only here. A caller keeps
  // the legacy coins' files unless this is empty.
  std::vector<brisel::Brisel> NotSaved;

  // {"coins": the saved coins in their JSON form}
  nlohmann::ordered_json Json() const;
  // ERROR_SAVE_COIN "Failed to save N of M new coins", with every
  // coin not saved as "denomination:sn" in its details, unless every new
  // coin was saved.
  perror::Result<> RequireAllSaved() const;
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
  // 13 or more servers excluded (ERROR_CONNECT). Then the errors of the shard
  // switch, ERROR_NOT_ENOUGH_COINS when its offer cannot make the total (the
  // offer is not claimed), and the errors of the pick-up: when the pick-up went
  // out but failed, the new coins are kept in "Limbo" with the numbers the
  // servers made for them as proposals, so that limbo recovery can claim them
  // later.
  perror::Result<ConvertResponse> Convert(const logger::Context& ctx, std::string_view name,
                                          std::span<const brisel::Brisel> coins);

 private:
  // Writes a new coin into the folder of its grade; a coin in limbo keeps
  // its proposed numbers in "Limbo".
  perror::Result<> Save(const logger::Context& ctx, brisel::Brisel& coin) const;
  // Saves every new coin by its grade: the response lists those saved and
  // those not, TotalCoins the value of all.
  ConvertResponse SaveAll(const logger::Context& ctx, std::vector<brisel::Brisel> fresh) const;
  // After a failed pick-up the servers that took it hold the new coins
  // under the numbers now in their proposals: the coins that reached a
  // server are kept in "Limbo", where limbo recovery can claim them. The
  // pick-up's failure, with the count kept in its details when any was.
  perror::Error KeepInLimbo(const logger::Context& ctx, std::span<brisel::Brisel> fresh,
                            const perror::Error& failure) const;
};

Converter New(tasks::ProgressChannel progressChannel);

}  // namespace bd::convert
