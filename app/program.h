#pragma once

#include <string>
#include <vector>

#include "app/editions.h"
#include "app/flags.h"
#include "internal/config/constants.h"

// What the entry learned before the back end starts: the edition, the
// flags and the command line as given.
namespace bd::app {

struct Program {
  Edition edition;
  Flags flags;
  std::vector<std::string> args;  // every word, the program's name first
};

// The program's version text, "24.01.23".
inline std::string Version() { return config::PROGRAM_VERSION; }

}  // namespace bd::app
