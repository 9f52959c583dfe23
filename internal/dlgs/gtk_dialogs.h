#pragma once

#include <string>

#include "internal/guiabi/guiabi.h"

// The dialogs on Linux: GTK file choosers, shown on the GTK thread (the
// window's, or one of their own without a window) while the caller waits.
// They run in the window module, loaded at the first dialog; without it
// every dialog fails with the loader's error.
namespace bd::dlgs {

guiabi::Dialogs& SystemDialogs();

// A pattern that matches without regard to case, as GTK patterns do not:
// "*.png" becomes "*.[pP][nN][gG]".
std::string CaseFreePattern(const std::string& pattern);

}  // namespace bd::dlgs
