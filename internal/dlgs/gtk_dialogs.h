#pragma once

#include <string>

#include "internal/dlgs/dialogs.h"

// The dialogs on Linux: GTK file choosers, shown on the GTK thread (the
// window's, or one of their own without a window) while the caller waits.
namespace bd::dlgs {

Dialogs& SystemDialogs();

// A pattern that matches without regard to case, as GTK patterns do not:
// "*.png" becomes "*.[pP][nN][gG]".
std::string CaseFreePattern(const std::string& pattern);

}  // namespace bd::dlgs
