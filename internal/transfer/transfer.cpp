/*
 * Moves coins worth an amount between two wallets and books the move in both. Run checks the
 * request, picks the coins, moves them and then appends one line to each wallet's log, the source
 * first. The first failing step ends the run with its error. By the time of the bookings the coins
 * have changed wallets, so an error from there does not mean that they are still in the source.
 */
#include "internal/transfer/transfer.h"

#include "internal/utils/utils.h"
#include "internal/worker/exchange.h"

namespace bd::transfer {

nlohmann::ordered_json TransferResult::Json() const {
  nlohmann::ordered_json j;
  j["amount"] = Amount;
  j["total_awaiting_recovery"] = TotalAwaiting;
  return j;
}

Transfer New(tasks::ProgressChannel progressChannel) {
  Transfer t;
  t.progressChannel = std::move(progressChannel);
  return t;
}

perror::Result<TransferResult> Transfer::Run(const logger::Context& ctx, wallets::Wallet& src, wallets::Wallet& dst,
                                             uint64_t amount, std::string_view tag) {
  const auto& log = logger::L(ctx);
  if (src.Name == dst.Name) {
    log.Errorf("Transfer from wallet %s to itself", src.Name);
    return perror::Fail(perror::ERROR_VALIDATE, "The source and destination wallets must differ");
  }
  // An amount equal to the balance passes, so a wallet can be emptied.
  if (src.Balance < amount) return perror::Fail(perror::ERROR_NOT_ENOUGH_COINS, "Not enough Brisels");
  // The coins' files are renamed, never rewritten: their contents are not
  // read (a break reads the coin it splits).

  auto coins = GetCoinsToDealWith(ctx, src, amount);
  if (!coins) return perror::Fail(coins.error());
  auto moved = src.MoveCoins(ctx, dst, *coins);
  if (!moved) {
    return perror::Fail(perror::ERROR_FAILED_TO_MOVE_COINS, "Failed to move coins: " + moved.error().Text());
  }

  // Drawn once and used for both bookings, which ties the two log lines together. A move that
  // fails needs no id.
  auto rid = utils::GenerateReceiptID();
  if (!rid) return perror::Fail(rid.error());
  // Each booking names the other wallet, and the flag is true on the paying side.
  const auto out = worker::Booking(amount, tag, "Transfer.Out", dst.Name, *rid, true, *coins);
  if (auto ok = src.AppendTransaction(ctx, out); !ok) {
    log.Warnf("Failed to save transaction for wallet %s:%s", src.Name, ok.error().Text());
    return perror::Fail(perror::ERROR_SAVE_TRANSACTION, "Failed to save transaction: " + ok.error().Text());
  }
  const auto in = worker::Booking(amount, tag, "Transfer.In", src.Name, *rid, false, *coins);
  if (auto ok = dst.AppendTransaction(ctx, in); !ok) {
    log.Warnf("Failed to save transaction for wallet %s:%s", dst.Name, ok.error().Text());
    return perror::Fail(perror::ERROR_SAVE_TRANSACTION, "Failed to save transaction: " + ok.error().Text());
  }
  // Looked at after both bookings, so that coins awaiting recovery cause a warning and not a
  // failed transfer.
  if (inFlight > 0) {
    log.Warnf("The transfer moved %.8f, %.8f awaits limbo recovery", utils::GetBalanceFloat(*moved),
              utils::GetBalanceFloat(inFlight));
  }
  // The amount is the value that MoveCoins reported, not the one asked for.
  return TransferResult{*moved, inFlight};
}

}  // namespace bd::transfer
