/*
 * Forwards both calls to the window module's table; Gui() loads the module on first use, and its
 * error passes through unchanged.
 */
#include "internal/ui/gtk_thread.h"

#include "internal/ui/gui_loader.h"

namespace bd::ui {

perror::Result<> ClaimGtkThread() {
  auto gui = Gui();
  if (!gui) return std::unexpected(gui.error());
  return (*gui)->claimGtkThread();
}

perror::Result<> RunOnGtkThread(std::function<void()> fn) {
  auto gui = Gui();
  if (!gui) return std::unexpected(gui.error());
  return (*gui)->runOnGtkThread(std::move(fn));
}

}  // namespace bd::ui
