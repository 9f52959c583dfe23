/*
 * Hands over to the ui layer, the window kind as its integer value.
 */
#include "app/window.h"

#include "internal/ui/ui.h"

namespace bd::app {

void DoUI(const std::string& uipath, WindowKind ctype, int iport) {
  ui::DoUI(uipath, static_cast<int>(ctype), iport);
}

}  // namespace bd::app
