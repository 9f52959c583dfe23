#pragma once

#include <fstream>
#include <string>

// The peak of this process's resident memory, for the tests that bound
// what one input may cost.
namespace bd::testnet {

// The peak since the last ResetPeak (or the start), in kB; -1 when it
// cannot be read.
inline long PeakKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

// Starts the peak anew at what is resident now.
inline void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace bd::testnet
