#pragma once

#include "internal/dlgs/dialogs.h"

// Inside the window module: the GTK file choosers of
// internal/dlgs/gtk_dialogs.h.
namespace bd::gui {

dlgs::Dialogs& FileChoosers();

}  // namespace bd::gui
