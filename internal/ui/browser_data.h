#pragma once

#include <filesystem>
#include <string>

// Where the window's browser keeps its cookies, local storage and cache.
namespace bd::ui {

// $XDG_DATA_HOME (when it is an absolute path) or ~/.local/share, followed
// by the name the program was started by, so every edition keeps its own.
// Empty when neither is known: the browser then keeps nothing on disk.
std::filesystem::path BrowserDataDir();

// The same from given values (an empty xdgDataHome counts as unset).
std::filesystem::path BrowserDataDir(const std::string& xdgDataHome, const std::string& home,
                                     const std::string& programName);

}  // namespace bd::ui
