#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "internal/billing/billing.h"
#include "internal/brisel/brisel.h"
#include "internal/locker/locker.h"
#include "tests/sim/chat_payee.h"
#include "tests/sim/world.h"

// The kinds of flight the simulation flies, each through the public entry
// point that starts it in the program: how the wallet "Default" is funded
// for it, the operation, and the recovery that a new process runs after a
// crash (start-up, the fix and health routes, the chat payment's billing).
// Nothing here looks at a flight's record or copies: that is the wallet's
// own business, and the checker judges only by what is on disk and at the
// servers.
namespace bd::sim {

enum class Kind {
  Break,             // picking an amount that needs change: one coin broken into ten
  Join,              // ten small coins exchanged for one
  StoreCallersCode,  // a locker store under a code the caller gave
  StoreOwnCode,      // a locker store under a code the wallet makes
  Remove,            // a locker remove under a code the caller gave
  Fix,               // the repair of fracked coins
  Convert,           // the conversion of legacy coins
  ChatTaken,         // an AI payment the chat server takes
  ChatRefused,       // ... refuses, having seen the coins' numbers
  ChatPartlyTaken,   // ... takes in part and refuses
  ChatUnanswered,    // ... takes and never answers
  StoreTakeBack,     // the take-back of a store under the wallet's code, split at the servers
  ChatTakeBack,      // the take-back of a refused payment, split at the servers
};

inline constexpr std::array<Kind, 13> kKinds{
    Kind::Break,          Kind::Join,        Kind::StoreCallersCode, Kind::StoreOwnCode, Kind::Remove,
    Kind::Fix,            Kind::Convert,     Kind::ChatTaken,        Kind::ChatRefused,  Kind::ChatPartlyTaken,
    Kind::ChatUnanswered, Kind::StoreTakeBack, Kind::ChatTakeBack};

const char* KindName(Kind k);
// The flight pays a chat server.
bool PaysChat(Kind k);
// The case's behaviours act on the operation itself; for a take-back they
// act only on the recovery, after an operation that every server answered.
bool SplitInFlight(Kind k);

// The code a caller gives a store or a remove.
inline constexpr const char* kCallersCode = "SNX-2345";

// What the checker needs beyond the disk and the servers: what left the
// wallet, and what the user holds outside it.
struct Known {
  std::set<std::string> codesGiven;  // transmit codes someone else holds
  std::string ownCode;               // the code the wallet made, once seen
  std::vector<brisel::Brisel> legacy;  // legacy coins of the user, as the servers know them
  // What the wallet holds or may come to hold when the flight begins, in
  // units: its coins, a locker's coins it is to take out, the value of
  // the legacy coins it is to convert.
  uint64_t valueAtStart = 0;
  bool booksItself = true;  // the entry point books what it moves in the log
};

// What one operation handed back to its caller.
struct Answer {
  bool returned = false;  // it ended in a living process: the caller has it
  bool ok = false;
  std::string text;       // the result's JSON, or the error's text
  std::string code;       // the transmit code of a store's result
};

// The wallet's side of one flight.
class Flight {
 public:
  explicit Flight(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }

  // Funds "Default" for the flight, and puts at the servers what the
  // flight needs (coins, a locker, legacy coins), with every server
  // answering and no crash. Fills what the checker must know.
  perror::Result<> Fund(World& w, Known& known);
  // Runs the operation, in a process that may die under it.
  Answer Fly(World& w);
  // The caller has the operation's answer in hand (the process lived until
  // it returned): what waits for it to be read goes on, as when the route's
  // task is polled (a store under the wallet's own code is booked and
  // settled). `returned` false: the answer reached nobody. The process ends
  // with this: what it held in memory goes.
  void Read(bool returned);

  // What a new process runs before it serves (the store of coins swept,
  // the flights left open settled; a chat edition's billing loaded and its
  // payment settled).
  void StartUp(World& w);
  // The fix route, then, with `health`, the health check.
  void Recover(World& w, bool health);

 private:
  const Kind kind_;
  std::vector<brisel::Brisel> legacy_;  // the user's legacy coins (Convert)
  std::unique_ptr<billing::Billing> billing_;  // of the current process
  std::unique_ptr<locker::Locker> store_;       // the store whose answer awaits its reader
};

}  // namespace bd::sim
