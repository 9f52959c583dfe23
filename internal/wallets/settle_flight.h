#pragma once

#include <cstdint>
#include <span>

#include "internal/wallets/flight_record.h"
#include "internal/wallets/refile.h"
#include "internal/wallets/wallet.h"

// The limbo recovery's settling of one flight whole, from its record and
// the find's answers for the copies of its coins that are still in "Limbo".
//
// Each server's answer for each copy tells which side of the exchange it
// holds: the old one (the coins given up still held, the new numbers not,
// a locker coin still under its key, a coin to store still under its own
// numbers) or the new one. A break and a join are decided whole, by the
// servers that hold one side for every copy; a store and a remove coin by
// coin, each coin being an exchange of its own at the servers:
//  - applied (14 servers or more hold the new side): the coins given up
//    go to "Sent", then the new coins are filed by their grades; a coin
//    stored leaves the balance for "Sent" and counts as stored, never back
//    in "Bank" under the locker's keys;
//  - not applied (14 or more hold the old side): the copies go, the
//    wallet's files stay as they are; a coin whose own file the landing
//    set aside (a store of unknown outcome) comes back from its copy under
//    its own numbers;
//  - neither: every file stays where it is, for the next recovery.
// Each server's side is judged by the copy's own numbers and proposals as
// the flight sent them. What replaces a file is written and flushed before
// the file it replaces goes; the copies go last. A kill between any two
// steps counts no coin twice and leaves a state that the next recovery
// settles the same way.
namespace bd::wallets {

struct FlightSettled {
  int64_t balanceChange = 0;  // units, as the transaction log sees it
  uint64_t stored = 0;        // units that went into a locker
  uint64_t awaiting = 0;      // units of coins left for the next recovery
  uint64_t recovered = 0;     // units of coins that came out of "Limbo" into the balance
};

// `found` are the copies of the flight's coins as the find left them
// (graded, numbers adopted where a server holds the proposed one), `held`
// the numbers their files held before. The record of a fix or of a chat
// payment is not settled here. Never fails: what it cannot do stays.
FlightSettled SettleFlight(const Ctx& ctx, const Wallet& wallet, const FlightRecord& record, std::span<Brisel> found,
                           const HeldNumbers& held);

// A coin out of a locker is the wallet's only under numbers no one else
// holds: a server that passes it under a number other than its proposal
// (its locker key: the code's holder can take it there) fails it, so that
// the coin is filed fracked and the fix gives it a fresh number there.
void FailLockerKeys(Brisel& coin);

// Removes every record in "Limbo" none of whose coins has a copy there
// any more, but those of chat payments, which the billing settles.
void DropSettledRecords(const Ctx& ctx, const Wallet& wallet);

}  // namespace bd::wallets
