#pragma once

#include <string>

#include "internal/guiabi/guiabi.h"

// Inside the window module: lines for the program's log, through the host
// the program lent at loading.
namespace bd::gui {

void UseHost(const guiabi::Host* host);
void Log(guiabi::LogLevel level, const std::string& line);

}  // namespace bd::gui
