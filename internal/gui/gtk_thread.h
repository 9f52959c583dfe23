#pragma once

#include <functional>

#include "internal/perror/perror.h"

// Inside the window module: the one thread that owns GTK (see
// internal/ui/gtk_thread.h, through which the program reaches these).
namespace bd::gui {

perror::Result<> ClaimGtkThread();
perror::Result<> RunOnGtkThread(std::function<void()> fn);

}  // namespace bd::gui
