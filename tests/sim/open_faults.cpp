/*
 * Reads the fault list into a set, from the path built in as BD_SIM_OPEN_FAULTS unless given
 * another, and fails when the file cannot be opened.
 */
#include "tests/sim/open_faults.h"

#include <fstream>

namespace bd::sim {

std::filesystem::path OpenFaultsFile() { return BD_SIM_OPEN_FAULTS; }

perror::Result<std::set<std::string>> ReadOpenFaults(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return perror::FailPlain("cannot read " + file.string());
  std::set<std::string> out;
  // Trailing spaces and carriage returns go, because a line must equal a report's key exactly.
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    out.insert(line);
  }
  return out;
}

}  // namespace bd::sim
