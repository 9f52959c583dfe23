#pragma once

#include "internal/logger/logger.h"

// The log context of the tests' own calls into the packages. Every test file
// and fixture names this one rather than defining its own, so that the files
// of a suite compiled as one unit agree on it.
namespace bd::testlog {

inline const logger::Context kCtx;

}  // namespace bd::testlog
