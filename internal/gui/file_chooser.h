#pragma once

#include "internal/guiabi/guiabi.h"

// Inside the window module: the GTK file choosers of
// internal/dlgs/gtk_dialogs.h.
namespace bd::gui {

guiabi::Dialogs& FileChoosers();

}  // namespace bd::gui
