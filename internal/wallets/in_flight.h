#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "internal/brisel/brisel.h"
#include "internal/wallets/flight_record.h"
#include "internal/wallets/wallet.h"

// Coins in flight: what every exchange that sends numbers the wallet made
// (a break, a join, a locker remove, the fix of fracked coins) writes
// before its request leaves and settles after its answers.
//
// Before the request, the flight's record (flight_record.h) and copies of
// the coins it concerns lie in "Limbo", whole and flushed (one flush for
// the batch), as 839-byte records whose
// proposed numbers are the numbers the servers may take: the new coins
// with the proposals sent, and each coin given up in the exchange with its
// own numbers. A kill at any moment after that leaves the value in the
// wallet at least once, and the limbo recovery (SettleFound) finishes the
// exchange from those copies.
//
// After the answers each coin's fate is the one rule of fate.h (taken or
// refused by 14 servers or more, unknown otherwise). An exchange that gives coins
// up lands only whole: when every new coin was taken, the coins given up
// go to "Sent" first, then the new coins are filed, then the copies go;
// when every one was refused, nothing moved; in any other case every copy
// stays in "Limbo" and the coins given up stay where they are until the
// recovery settles the exchange. New coins are filed beside their copies,
// which go once the filing stands; when an exchange cannot file every new
// coin (a full disk), those it filed are removed again. A kill between any
// two steps never counts a coin twice: the balance shows at most what the
// wallet holds, and the recovery finishes the landing. A coin stored in a
// locker leaves the balance for "Sent" once taken, and also when its outcome
// is unknown (the code's holder may take it; its copy stays until the
// recovery sees it back under the wallet's own numbers or in the locker);
// one that can be neither moved there nor removed keeps its copy for the
// recovery. The copies the landing keeps are as they were sent: what the
// servers adopted is never written over the numbers the recovery judges
// them by. The record goes last, once nothing of the flight awaits the
// recovery.
namespace bd::wallets {

struct Flight {
  FlightOp op = FlightOp::Break;
  // The name of its record in "Limbo"; empty for a chat payment's
  // take-back, whose coins the payment's own record names.
  std::string record;
  // The copies in "Limbo" (Folder and OrigFilename name them).
  std::vector<Brisel> freshCopies;
  std::vector<Brisel> givenUpCopies;
  // The coins given up, where they lie in the wallet.
  std::vector<Brisel> givenUp;
  // A store under a transmit code the wallet made: its landing keeps the
  // record and the copies of the coins stored until the caller has the
  // store's result (ReleaseOwnCode).
  bool ownCode = false;
};

// What the landing of an exchange came to, in units.
struct Landing {
  uint64_t filed = 0;     // new coins filed by their grades (a store: coins stored)
  uint64_t awaiting = 0;  // new coins kept in "Limbo" for the recovery
  uint64_t refused = 0;   // new coins no server took
  bool givenUpSent = false;
  // Nothing awaits the recovery.
  bool Settled() const { return awaiting == 0; }
  // "<filed> of <total> filed, <awaiting> awaits limbo recovery", in coins.
  std::string Text() const;
  // The landings of several batches of one operation, added up.
  Landing& operator+=(const Landing& other);
};

// What the coins of `fresh` are to an operation: new coins of a break or a
// join, coins out of a locker, renumbered in place (fix), or stored.
Role FreshRole(FlightOp op);

// Writes the record and the copies of a flight into "Limbo". `fresh` carry
// their proposed numbers (a store's: the locker keys); `givenUp` are read
// from their files already. Fails, with no record or copy left behind,
// when one cannot be written or a name is taken in "Limbo" (a coin already
// in flight): the request must not leave then. A ChatPay flight (the
// take-back of a payment's coins) writes no record: the caller's payment
// record, written before the coins left, stands for it, and the landing
// leaves it to the caller.
//
// `code`, for a store only, is the transmit code when the wallet made it:
// the record keeps it (see FlightRecord) until the store's result reached
// its caller.
perror::Result<Flight> TakeOff(const Ctx& ctx, const Wallet& wallet, FlightOp op, std::span<const Brisel> fresh,
                               std::span<const Brisel> givenUp, std::string_view code = {});

// The store of a flight under the wallet's own code has reached its
// caller: the copies of the coins stored go, and the record with them
// when no coin of the flight awaits the recovery. Until then a kill leaves
// every coin of the store to be taken back by the recovery.
void ReleaseOwnCode(const Ctx& ctx, const Wallet& wallet, const Flight& flight, const Landing& landing);

// Settles a flight after the answers; `answered` are the new coins as the
// command left them (graded, numbers adopted where servers passed), in the
// order given to TakeOff; for a store, the wallet's coins as the store
// left them, each taken one moved into "Sent". Never fails: what it cannot
// file stays in "Limbo".
Landing Land(const Ctx& ctx, const Wallet& wallet, Flight& flight, std::span<Brisel> answered);

// Settles a flight of coins that keep their files while servers are asked
// to take new numbers for them (the fix of fracked coins): the copies in
// "Limbo" carry, as proposals, the new number for each server asked and
// the coin's own number for the others. `answered` are the coins as the
// requests left them (already filed by the caller), in the order given to
// TakeOff. A copy goes once every server asked answered (passed or
// refused); while any of them timed out, cut the connection or sent an
// unreadable answer it may hold the new number, and the copy stays for the
// limbo recovery, as does the copy of a coin in `unfiled` (its new numbers
// did not reach its file). Never fails; `awaiting` counts the copies kept,
// `filed` the others, and the flight's freshCopies holds the copies kept.
Landing LandInPlace(const Ctx& ctx, const Wallet& wallet, Flight& flight, std::span<const Brisel> answered,
                    const std::set<CoinKey>* unfiled = nullptr);

// Removes the copies that lie in "Limbo" (by Folder and OrigFilename); a
// copy that cannot be removed is logged and stays.
void RemoveCopies(const Ctx& ctx, const Wallet& wallet, std::span<const Brisel> copies);

// Moves coins that left the wallet into "Sent"; one that cannot be moved is
// removed, being worth nothing to the wallet now. Returns the keys of the
// coins that could be neither: their copies must stay for the recovery.
// The coins' Folder and OrigFilename tell where each is afterwards.
std::set<CoinKey> SendAway(const Ctx& ctx, const Wallet& wallet, std::vector<Brisel>& coins);

// Moves the wallet's own file of a coin in flight, in "Bank" or "Fracked",
// into "Sent" (SendAway): the coin is out of the balance while the servers
// settle it. True when no such file is left in the balance.
bool SendOwnFileAway(const Ctx& ctx, const Wallet& wallet, const Brisel& coin);

// Takes out of the wallet's index (CoinsByDenomination, and their counts
// in Denominations) every coin of "Bank" and "Fracked" that has a copy in
// "Limbo": a coin in flight, given up in an exchange or renumbered by one,
// whose outcome only the limbo recovery settles. Picking from the index
// afterwards never hands such a coin to another operation. "Limbo" is
// listed once; returns how many coins were set aside.
size_t SetAsideInFlight(const Ctx& ctx, Wallet& wallet);

// The limbo recovery's filing of one coin after the find, `before` the
// numbers its file held. A coin that the wallet also holds in "Bank" or
// "Fracked" (a coin in flight) is settled with that copy: recovered, it
// replaces a copy with other numbers; held by no server under the numbers
// of that copy, the copy was given up in an exchange the servers applied
// and goes to "Sent". Any other coin is filed as FileOne files it. Returns
// the change of the balance in units.
int64_t SettleFound(const Ctx& ctx, const Wallet& wallet, Brisel& coin, const brisel::NumberList* before);

}  // namespace bd::wallets
