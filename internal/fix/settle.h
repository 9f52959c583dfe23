#pragma once

#include <functional>
#include <vector>

#include "internal/flight/engine.h"
#include "internal/flight/landing.h"
#include "internal/tasks/progress.h"

// The driver of the flight engine where it needs the servers: after each
// plan is applied, the request it asks for (a remove or pown sent again, a
// take-back, a store finished, a pick-up) goes to the servers it names, and
// the plan is made again from their answers, until the flight is settled or
// nothing more can be learned (a request that just went would get the same
// answers). Landings whose flights may ask for that (a locker store or
// remove, a chat payment, a conversion) and every recovery settle through
// here; a break or a join lands with flight::Land alone.
namespace bd::fix {

struct Settled {
  // The view the last plan was applied to, and what it came to.
  flight::FlightView view;
  flight::Applied applied;
  // Per coin of `view`, every file that a plan filed for it (the last one
  // stands).
  std::vector<brisel::Brisel> filed;
};

// Called with each plan before it is applied; false stops the settling
// there, with nothing of that plan done. The owner of a flight books what
// the plan decides on disk first (a payment's coins taken), so that a kill
// between the two never loses what was decided.
using BeforeApply = std::function<bool(const flight::FlightView&, const flight::Plan&)>;

// Settles the flight from `view`. The caller holds the wallet's lock; the
// wallet's index (Bank and Fracked) may be stale: the views read again
// between rounds take the files from disk.
Settled SettleFlight(const logger::Context& ctx, const wallets::Wallet& wallet, flight::FlightView view,
                     tasks::ProgressChannel progress, const BeforeApply& beforeApply = nullptr);

// What the servers said of the coins of the views (their copies, or the
// wallet's own file where a copy does not read): one find for all, after
// the servers the monitor excluded were asked again. The legacy coins of a
// conversion are not looked for (no server knows them by their numbers
// after the switch). Fails when the find cannot start (too few servers).
perror::Result<> FindFor(const logger::Context& ctx, std::vector<flight::FlightView*> views,
                         tasks::ProgressChannel progress);

}  // namespace bd::fix
