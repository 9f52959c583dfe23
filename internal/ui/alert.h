#pragma once

#include <string>

// A message that cannot wait for the page, because there is none.
namespace bd::ui {

// Shows a modal message box and returns when the user has closed it; when
// GTK cannot open a display, or the window module cannot be loaded, writes
// title and text as one line on standard error instead. Call it on the
// main thread, or on the GTK thread.
void Alert(const std::string& title, const std::string& text);

}  // namespace bd::ui
