#pragma once

#include <string>

// Inside the window module: the message box of internal/ui/alert.h.
namespace bd::gui {

void Alert(const std::string& title, const std::string& text);

}  // namespace bd::gui
