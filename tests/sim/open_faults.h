#pragma once

#include <filesystem>
#include <set>
#include <string>

#include "internal/perror/perror.h"

// The faults the simulation finds in the wallet as it is, not mended yet:
// tests/sim/open_faults.txt, one fault a line as a report names it
// ("<kind> | <invariant> | <what>"), lines starting with "#" and blank ones
// left out. The seeded sample of the tests fails on a fault that is not
// listed, so a fault that comes back after its mend, or a new one, breaks
// the build; a mend takes its lines out. The whole space (make sim) knows
// the list only to say which of its faults are new and which listed ones
// it no longer shows.
namespace bd::sim {

// The list kept with the sources.
std::filesystem::path OpenFaultsFile();
perror::Result<std::set<std::string>> ReadOpenFaults(const std::filesystem::path& file = OpenFaultsFile());

}  // namespace bd::sim
