#pragma once

#include <memory>

#include "internal/perror/perror.h"
#include "internal/ui/window.h"

// Inside the window module: the WebKitGTK window of
// internal/ui/webkit_window.h.
namespace bd::gui {

perror::Result<std::unique_ptr<ui::Window>> NewWebKitWindow(const ui::WindowOptions& options);

}  // namespace bd::gui
