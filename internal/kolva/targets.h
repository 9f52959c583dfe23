#pragma once

#include <array>

#include "internal/kolva/servant.h"

// Which servers a servant's calls reach. A recovery's follow-up goes only to
// the servers that still hold the other side of a split flight; a recovery
// asks the servers the monitor excluded again before it decides that a
// flight must wait for them.
namespace bd::kolva {

using ServerSet = std::array<bool, kServers>;

// The agents of the servers not in `to` are left out of the servant's calls:
// the coins' statuses for those servers stay untried.
void OnlyTo(Servant& servant, const ServerSet& to);

// Echoes the servers that the monitor excluded, at their primary addresses,
// and admits again those that answer: the calls that follow reach them (the
// monitor's next pass judges them as any other). Returns how many came back.
int ReechoExcluded(const logger::Context& ctx);

}  // namespace bd::kolva
