#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "internal/brisel/brisel.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"
#include "internal/transactions/transactions.h"
#include "internal/flight/landing.h"
#include "internal/flight/take_off.h"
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
                               const flight::Landing& landing);

// The take-off of a break or a join: the new coins with the proposals the
// request sends, and the coins given up, read from their files (which stay
// in the balance until the servers applied the exchange).
perror::Result<flight::Flight> TakeOffExchange(const logger::Context& ctx, const wallets::Wallet& wallet,
                                               wallets::FlightOp op, std::span<const brisel::Brisel> fresh,
                                               std::span<const brisel::Brisel> givenUp);

// Its landing, from the new coins as the command left them (their statuses:
// a server that passes them applied the exchange): the flight engine lands
// the exchange whole, or leaves it for the recovery.
flight::Landing LandExchange(const logger::Context& ctx, const wallets::Wallet& wallet, const flight::Flight& flight,
                             std::span<const brisel::Brisel> fresh);

// A transaction of the coins under a receipt id of the caller's: one
// detail per coin, each from a copy graded afresh.
transactions::Transaction Booking(uint64_t amount, std::string_view message, std::string_view type,
                                  std::string_view from, std::string_view receiptID, bool negative,
                                  std::span<const brisel::Brisel> coins);

}  // namespace bd::worker
