#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// Cache files of server lists in the root folder: a list that discovery
// agreed on, kept so that the next start-ups within the file's lifetime ask
// nobody. A file's age is its modification time, because it is written only
// after a successful discovery.
namespace bd::listfile {

using WallClock = std::function<std::chrono::system_clock::time_point()>;
WallClock SystemClock();

// Whether the cache file at `path` may still be used by `now`: 4097 "Failed
// to stat cache file" when its status cannot be read ("Cache file does not
// exist" logged at debug when it is missing), 4097 "Cache expired" when now is
// past its modification time plus `lifetime` (the file is deleted; a file
// exactly that old is still fresh). `foundLine`, when not empty, is logged at
// debug once the file's status was read.
perror::Result<> CheckAge(const logger::Context& ctx, const std::filesystem::path& path,
                          std::chrono::seconds lifetime, const WallClock& now, std::string_view foundLine = {});

// The whole text of a cache file; a failure is logged "Failed to open cache
// file %s: %s" and returned as the file system's own error.
perror::Result<std::string> ReadCache(const logger::Context& ctx, const std::filesystem::path& path);

// The read failure of a cache file whose reading ended on a line over
// kMaxLineSize: logged "Failed to read cache file %s: %s", a plain error.
perror::Error LongLineError(const logger::Context& ctx, const std::filesystem::path& path);

// Replaces the cache file whole (mode `mode`) through a temporary file in
// the same folder, so an interrupted write leaves the old file or none, never
// a short one. Failures are only logged ("Failed to open cache file %s: %s"):
// a missing cache just means asking again.
void WriteCache(const logger::Context& ctx, const std::filesystem::path& path, std::string_view text,
                unsigned mode = 0644);

}  // namespace bd::listfile
