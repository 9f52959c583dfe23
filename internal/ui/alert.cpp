#include "internal/ui/alert.h"

#include <cstdio>

#include "internal/ui/gui_loader.h"

namespace bd::ui {

void Alert(const std::string& title, const std::string& text) {
  if (auto gui = Gui()) {
    (*gui)->alert(title, text);
    return;
  }
  // No window module: the line that the module writes without a display.
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  std::fflush(stderr);
}

}  // namespace bd::ui
