#pragma once

#include <filesystem>

#include "internal/perror/perror.h"

// gzip compression of a rotated log file.
namespace bd::logger {

// Writes `src` gzip-compressed (a standard gzip file) to `dst`, mode 0600:
// first into `dst` + ".tmp", flushed to disk and closed, then renamed to
// `dst`. `src` is left in place; the caller removes it once this succeeded.
// On failure nothing is left at `dst` + ".tmp".
perror::Result<> GzipFile(const std::filesystem::path& src, const std::filesystem::path& dst);

}  // namespace bd::logger
