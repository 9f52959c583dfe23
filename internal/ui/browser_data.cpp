/*
 * Works out the browser's data folder: the form without parameters reads the environment, the
 * other builds the path from given values.
 */
#include "internal/ui/browser_data.h"

#include <cerrno>
#include <cstdlib>

#include "internal/config/config.h"

namespace bd::ui {

std::filesystem::path BrowserDataDir(const std::string& xdgDataHome, const std::string& home,
                                     const std::string& programName) {
  std::filesystem::path base = xdgDataHome;
  // A relative value is invalid and ignored, as the XDG base directories want.
  if (base.empty() || base.is_relative()) base = std::filesystem::path(home) / ".local" / "share";
  return base / programName;
}

std::filesystem::path BrowserDataDir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  auto home = config::UserHomeDir();
  // Without this stop an unknown home would give the relative path .local/share, which depends on
  // the working folder.
  if ((xdg == nullptr || *xdg != '/') && !home) return {};
  return BrowserDataDir(xdg ? xdg : "", home ? *home : std::string(), program_invocation_short_name);
}

}  // namespace bd::ui
