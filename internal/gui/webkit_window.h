#pragma once

#include <memory>

#include "internal/perror/perror.h"
#include "internal/guiabi/guiabi.h"

// Inside the window module: the WebKitGTK window of
// internal/ui/webkit_window.h.
namespace bd::gui {

perror::Result<std::unique_ptr<guiabi::Window>> NewWebKitWindow(const guiabi::WindowOptions& options);

}  // namespace bd::gui
