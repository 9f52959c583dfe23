#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "internal/brisel/brisel.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"
#include "internal/transactions/transactions.h"
#include "internal/wallets/in_flight.h"
#include "internal/wallets/wallet.h"

// What the operations that exchange or move coins share: the report of an
// exchange that awaits the limbo recovery and the transaction that books
// picked coins. (The coin keying requests needs no care here: it is never
// one in flight, see packet/encryption_coin.h.)
namespace bd::worker {

// The error of an exchange whose new coins wait, wholly or partly, in
// "Limbo" for the recovery: `code` with "<what> awaits limbo recovery:
// <landing>", logged too.
perror::Error AwaitingRecovery(const logger::Context& ctx, int64_t code, std::string_view what,
                               const wallets::Landing& landing);

// A transaction of the coins under a receipt id of the caller's: one
// detail per coin, each from a copy graded afresh.
transactions::Transaction Booking(uint64_t amount, std::string_view message, std::string_view type,
                                  std::string_view from, std::string_view receiptID, bool negative,
                                  std::span<const brisel::Brisel> coins);

}  // namespace bd::worker
