#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/logger/logger.h"
#include "internal/perror/perror.h"
#include "internal/tasks/progress.h"
#include "internal/worker/worker.h"
#include "internal/wallets/wallet.h"

// The administrator's mint: new coins made on the network and stored in a
// wallet. The servers offer free serial numbers for a session, the coins are
// created with them, filed in the wallet by grade and recorded as one
// transaction of type "Created".
namespace bd::mint {

struct MintItem {
  uint8_t Denomination = 0;  // a denomination code
  int64_t Count = 0;         // how many coins of it
};

struct MintResponse {
  uint64_t TotalMinted = 0;     // units of 10^-8: the coins saved in the wallet
  double TotalMintedFloat = 0;  // the same in coins, 8 decimals
  std::string ReceiptID;        // of the "Created" transaction; empty when it was not saved

  // {"total_minted", "receipt_id"}
  nlohmann::ordered_json Json() const;
};

class Minter {
 public:
  explicit Minter(tasks::ProgressChannel progressChannel)
      : Worker(worker::New(progressChannel)), progressChannel(std::move(progressChannel)) {}

  // Mints the items into wallet `name`. The items of one denomination take
  // consecutive, distinct serial numbers of one offer, so the servers are
  // asked for the sum of their counts. Refused before any server is asked:
  // a wallet that does not load, 13 or more servers excluded
  // (ERROR_CONNECT), an item of no denomination, of a count below 1, or
  // counts of one denomination beyond what one request can ask
  // (ERROR_NOT_ENOUGH_COINS). Then the errors of the offer and of the
  // creation: nothing is created before the creation. A new coin whose
  // file cannot be written stays out of the total and of the transaction,
  // and the mint then ends with ERROR_SAVE_COIN naming how many.
  //
  // The caller holds the wallet's lock: a rename of the wallet between the
  // load and the last file would lose the new coins.
  perror::Result<MintResponse> Mint(const logger::Context& ctx, std::string_view name,
                                    std::span<const MintItem> items);

  // The coin operations' base: the connectivity check.
  worker::Worker Worker;
  // The task's queue: one message per server answer of the two requests.
  tasks::ProgressChannel progressChannel;
  // Set by Mint to the wallet it loads.
  std::optional<wallets::Wallet> Wallet;
};

}  // namespace bd::mint
