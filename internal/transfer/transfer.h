#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/logger/logger.h"
#include "internal/perror/perror.h"
#include "internal/tasks/progress.h"
#include "internal/wallets/wallet.h"
#include "internal/worker/worker.h"

// Transfer: coins worth an amount move from one wallet of this installation
// to another. Their files change folders; the servers are asked only when
// picking must break a coin. Both wallets book the move under one receipt
// id: "Transfer.Out" in the source, "Transfer.In" in the destination.
namespace bd::transfer {

struct TransferResult {
  uint64_t Amount = 0;  // units: the value moved
  // Units of new coins that a break of the picking left in "Limbo" for the
  // limbo recovery: a server that did not answer may have applied it.
  uint64_t TotalAwaiting = 0;

  // {"amount", "total_awaiting_recovery"}
  nlohmann::ordered_json Json() const;
};

struct Transfer : worker::Worker {
  // Both wallets loaded with their index; the caller holds both wallets'
  // locks (wallets::LockWallets). Refused before any coin is picked: the
  // same wallet on both sides (ERROR_VALIDATE: picking could break a coin
  // for a move that cannot happen), a source balance below the amount
  // (ERROR_NOT_ENOUGH_COINS "Not enough Brisels"). A transfer that moved
  // its coins although a break of the picking awaits the limbo recovery
  // completes, with that break's coins in TotalAwaiting.
  perror::Result<TransferResult> Run(const logger::Context& ctx, wallets::Wallet& src, wallets::Wallet& dst,
                                     uint64_t amount, std::string_view tag);
};

Transfer New(tasks::ProgressChannel progressChannel);

}  // namespace bd::transfer
