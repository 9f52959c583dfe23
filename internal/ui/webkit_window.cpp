/*
 * Makes the window through the window module's table, loading the module first if nothing has yet.
 */
#include "internal/ui/webkit_window.h"

#include "internal/ui/gui_loader.h"

namespace bd::ui {

perror::Result<std::unique_ptr<guiabi::Window>> NewWebKitWindow(const guiabi::WindowOptions& options) {
  auto gui = Gui();
  if (!gui) return std::unexpected(gui.error());
  return (*gui)->newWindow(options);
}

}  // namespace bd::ui
