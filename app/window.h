#pragma once

#include <string>

#include "app/editions.h"

// The window of window mode: it shows the interface (the page at
// http://localhost:<iport>/index.html?coin_id=<id> of the loopback file
// server, in every edition) until the user closes it, which ends the process
// with status 0.
namespace bd::app {

[[noreturn]] void DoUI(const std::string& uipath, WindowKind ctype, int iport);

}  // namespace bd::app
