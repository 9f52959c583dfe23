#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/sim/checker.h"
#include "tests/sim/flights.h"
#include "tests/sim/log_lines.h"
#include "tests/sim/world.h"
#include "tests/support/in_process_transport.h"

// One case of the simulation: a flight of one kind, the servers split
// between behaviours, the process killed at a file step of the flight and
// at one of its recovery (or not), the find reading a coin in a locker one
// way or the other, and maybe a copy cut short. Played, it goes:
//
//   1. a fresh wallet funded, the servers answering;
//   2. a process starts (the monitor's pass excludes the servers that are
//      down) and flies the operation, dying after its crash step;
//   3. a new process starts and recovers (start-up, fix), the case's
//      behaviours still in force, dying after its recovery step;
//   4. every server answers again; the fix and the health check run again
//      (in a new process when the last one died);
//
// and the checker looks after 2, 3 and 4.
namespace bd::sim {

using testnet::Behaviour;

// The servers in groups from server 0 on: so many behaving so.
struct Split {
  std::string name;
  std::vector<std::pair<int, Behaviour>> groups;
  Behaviour Of(int server) const;
};
const std::vector<Split>& Splits();

// How the find reports a coin that sits in a locker.
enum class FindModel { UnderTheKey, UnderNone };
const char* FindModelName(FindModel f);

struct Case {
  Kind kind = Kind::Break;
  int split = 0;
  FindModel find = FindModel::UnderTheKey;
  int crash = 0;          // the process dies after this file step of the flight; 0: it does not
  int recoveryCrash = 0;  // the same for the first recovery
  bool cut = false;       // a copy in "Limbo" cut short before the recovery
};
std::string Describe(const Case& c);

struct Found {
  Moment moment;
  Violation violation;
};

struct Outcome {
  int flightSteps = 0;    // the file steps the flight made
  int recoverySteps = 0;  // ... the first recovery made
  bool cuttable = false;  // after the flight a copy could be cut short
  std::vector<Found> found;
};

// `chat` serves the flights that pay one (else null); `log` catches the
// log lines.
Outcome Play(const Case& c, ChatServers* chat, LogLines& log);

}  // namespace bd::sim
