#pragma once

#include <span>
#include <string>
#include <vector>

#include "internal/flight/engine.h"

// Take-off: what goes on disk before the request of an exchange leaves, so
// that whatever happens next (an answer, none, a kill) the flight engine can
// settle it. The record first, then a copy of every coin in "Limbo" (one
// flush for them all), a conversion's legacy coins beside the record; then
// the wallet's own files of coins whose numbers go to someone who may keep
// them (a locker, a chat server) leave the balance for "Sent".
namespace bd::flight {

// A flight being made ready.
struct Boarding {
  // The operation, its owner, a store's own code, a conversion's session;
  // Add fills the coins.
  FlightRecord record;
  // Per coin of record.coins (but legacy ones): its copy's numbers and
  // proposals.
  std::vector<Brisel> copies;
  // Per coin: the wallet's own file of it, as read (Folder, OrigFilename,
  // numbers), when the wallet has one.
  std::vector<FileView> own;
  // A conversion's legacy coins (their face value in Denomination).
  std::vector<Brisel> legacy;

  // A coin of the flight: its copy, and the wallet's file of it when it
  // has one (read: its numbers are checked again when it moves).
  void Add(const Brisel& copy, Role role, const Brisel* ownFile = nullptr);
};

// A flight in the air: what the take-off wrote.
struct Flight {
  std::string record;  // the record's name in "Limbo"
  FlightRecord flight;
  // Per coin of flight.coins: the copy in "Limbo" (Folder, OrigFilename)
  // or, for a legacy coin, the coin as the stack keeps it.
  std::vector<Brisel> copies;
  // Per coin: the wallet's own file as it stands after the take-off.
  std::vector<FileView> own;
};

// Fails, with nothing left on disk, when the record or a copy cannot be
// written, a name is taken in "Limbo" (a coin already in flight), or an own
// file that must leave the balance cannot (or no longer holds the numbers
// read): the request must not leave then.
perror::Result<Flight> TakeOff(const Ctx& ctx, const wallets::Wallet& wallet, Boarding boarding);

// The view of a flight right after its command: the copies as the take-off
// wrote them, and what the command's answers said of each coin (`statuses`
// per coin of the flight, in its order; a legacy coin's are ignored).
FlightView LandingView(const Flight& flight, std::span<const brisel::StatusList> statuses, Send sent);

// Fresh numbers of the wallet's own for a plan that may ask for a take-back;
// an empty list (which no plan proposes) when the random source fails.
brisel::NumberList FreshNumbers();

// Whether the plans of a flight may ask for a take-back (their views draw
// fresh numbers): a chat payment, a store under the wallet's own code.
bool NeedsFresh(const FlightRecord& record);

// Whether the plans of a flight may ask for a fix whose seeds the record
// does not keep yet (their views draw seeds): a break or a join.
bool NeedsSeeds(const FlightRecord& record);

// The locker keys of a store under the wallet's own code.
std::optional<brisel::NumberList> StoreKeys(const FlightRecord& record);

}  // namespace bd::flight
