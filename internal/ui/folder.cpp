#include "internal/ui/folder.h"

#include <system_error>

#include "internal/ui/browser.h"

namespace bd::ui {

perror::Result<> OpenFolder(const logger::Context& ctx, const std::filesystem::path& folder) {
  std::error_code ec;
  // Absolute, so that a folder named like an option is still a path.
  const auto path = std::filesystem::absolute(folder, ec);
  if (ec || !std::filesystem::is_directory(path, ec)) {
    return perror::Fail(perror::ERROR_INTERNAL, "Refused to open " + folder.string() + ": not a folder");
  }
  return StartXdgOpen(ctx, path.string());
}

}  // namespace bd::ui
