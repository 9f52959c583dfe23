#pragma once

#include <cstdint>
#include <string>

#include "internal/flight/engine.h"

// What a landing came to, for the operation's answer and log: in units, the
// coins that came in (or went where they were sent), those that wait for
// the recovery, and those the servers did not take.
namespace bd::flight {

struct Landing {
  uint64_t filed = 0;     // new coins filed by their grades (a store: coins stored; a payment: coins paid)
  uint64_t awaiting = 0;  // coins left in flight for the recovery
  uint64_t refused = 0;   // coins the servers did not take (they stayed, came back, or never were)
  // Why what waits waits; empty when nothing does.
  std::string waits;
  // Nothing awaits the recovery.
  bool Settled() const { return awaiting == 0 && waits.empty(); }
  // "<filed> of <total> filed, <awaiting> awaits limbo recovery", in coins.
  std::string Text() const;
  // The landings of several batches of one operation, added up.
  Landing& operator+=(const Landing& other);
};

// The summary of a flight's ends: a coin given up or a legacy coin counts in
// none of the sums.
Landing Summary(const FlightView& view, const Applied& applied);

// Decide, then Apply: the landing of a command whose answers ask for no
// follow-up (a break, a join), or the first round of one that may.
Applied Land(const Ctx& ctx, const wallets::Wallet& wallet, const FlightView& view, Plan* plan = nullptr);

}  // namespace bd::flight
