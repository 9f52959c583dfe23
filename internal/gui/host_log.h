#pragma once

#include <string>

#include "internal/gui/ops.h"

// Inside the window module: lines for the program's log, through the host
// the program lent at loading.
namespace bd::gui {

void UseHost(const Host* host);
void Log(LogLevel level, const std::string& line);

}  // namespace bd::gui
