#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/sim/flights.h"
#include "tests/sim/world.h"

// The invariants of every flight, judged from outside the wallet: by the
// files of its folders (coin files read with the coin readers), the
// servers' ledgers and lockers, the transaction log, the log lines, and
// what left the wallet (codes a caller holds, numbers a chat server was
// sent). Nothing here calls the wallet's flight code.
//
// For each coin and server the checker sorts the number the server holds:
// someone else's (a locker key of a code that left the wallet, a number
// sent to a chat server or drawn by it), retired (given up in an exchange),
// the wallet's (a number or proposal of a file in "Bank", "Fracked",
// "Limbo" or "Suspect", or a locker key of a code that only the wallet's
// files keep), or nobody's. The wallet owns a coin that 14 servers hold
// under its numbers; someone else may hold one that 13 servers hold under
// theirs (with 13 a holder can have the others repaired).
//
//   1. Value counts at most once: one file per coin in "Bank" and
//      "Fracked"; no counted coin is one that someone else may hold; the
//      counted value is at most what the wallet owns (a coin of an open
//      flight owned with 13); after the honest recovery every counted coin
//      is owned.
//   2. No coin is lost: none is held by 14 servers under nobody's numbers;
//      after the honest recovery the value the case began with is counted,
//      or gone to someone else, or still in legacy coins, and the log books
//      the balance without an adjustment.
//   3. No file outside "Limbo" has all-zero numbers for a coin a server
//      holds, and every number of such a file is one its server held.
//   4. A store under the wallet's own code whose result no caller read is
//      never booked; the code is in no log line, receipt, answer or file
//      outside "Limbo", and every file that holds it is 0600.
//   5. After the honest recovery nothing waits: "Limbo" is empty and the
//      billing has no payment in flight.
//   6. A copy cut short before the recovery changes none of the above
//      (reported as 6 in such a run, for 1 and 2).
//   7. A recovery that leaves anything waiting asked every server that was
//      excluded when it began.
//   8. No coin in "Counterfeit" is one that 13 servers hold under numbers a
//      file of the wallet keeps.
namespace bd::sim {

struct Violation {
  int invariant = 0;
  std::string what;
};

enum class Moment { AfterCrash, AfterRecovery, AfterHonestRecovery };
const char* MomentName(Moment m);

struct Look {
  Moment moment = Moment::AfterCrash;
  bool cut = false;         // a copy was cut short before the recovery
  bool resultRead = false;  // the operation's caller has its answer
  Answer answer;
  // Of the recovery that just ended (AfterRecovery, AfterHonestRecovery):
  // the servers excluded when it began, and the requests each was sent.
  std::array<bool, testnet::kServers> excluded{};
  std::array<int, testnet::kServers> asked{};
  std::string logText;      // the log lines written since the case began
};

std::vector<Violation> Check(World& w, Known& known, const Look& look);

}  // namespace bd::sim
