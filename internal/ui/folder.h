#pragma once

#include <filesystem>

#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// Shows a folder in the desktop's file manager.
namespace bd::ui {

// Only an existing folder, by its absolute path, through xdg-open (never a
// shell); returns once xdg-open runs. ERROR_INTERNAL when the path is no
// folder or xdg-open cannot be started.
perror::Result<> OpenFolder(const logger::Context& ctx, const std::filesystem::path& folder);

}  // namespace bd::ui
