/*
 * Judges a cache file's age, reads it and replaces it, with the clock passed in as a function so
 * that the caller decides what "now" is. The functions share no state and meet only in the file: a
 * write sets the modification time that the age check later counts from. Reading does not look at
 * the age, so a caller that cares about it runs CheckAge first.
 */
#include "internal/listfile/cache.h"

#include <system_error>

#include "internal/files/files.h"
#include "internal/listfile/lines.h"

namespace bd::listfile {

namespace fs = std::filesystem;

WallClock SystemClock() {
  return [] { return std::chrono::system_clock::now(); };
}

perror::Result<> CheckAge(const logger::Context& ctx, const fs::path& path, std::chrono::seconds lifetime,
                          const WallClock& now, std::string_view foundLine) {
  const auto& log = logger::L(ctx);
  std::error_code ec;
  // With ec given, a missing file comes back as an error code instead of an exception.
  const auto modified = fs::last_write_time(path, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) log.Debug("Cache file does not exist");
    return perror::Fail(perror::ERROR_FILESYSTEM, "Failed to stat cache file");
  }
  if (!foundLine.empty()) log.Debug(foundLine);
  // With a lifetime of 60 s, a file modified at 12:00:00 passes at 12:01:00 and fails after it;
  // one dated in the future passes too. to_sys is needed because the file clock may count from
  // another epoch.
  if (now() > std::chrono::file_clock::to_sys(modified) + lifetime) {
    log.Debug("Cache expired");
    fs::remove(path, ec);  // a file that cannot be removed is simply found expired again next time
    return perror::Fail(perror::ERROR_FILESYSTEM, "Cache expired");
  }
  return {};
}

perror::Result<std::string> ReadCache(const logger::Context& ctx, const fs::path& path) {
  auto bytes = files::Posix().Read(path);
  if (!bytes) {
    logger::L(ctx).Errorf("Failed to open cache file %s: %s", path.string(), bytes.error().Text());
    return perror::Fail(bytes.error());
  }
  return std::string(bytes->begin(), bytes->end());
}

perror::Error LongLineError(const logger::Context& ctx, const fs::path& path) {
  const std::string reason = "line longer than " + std::to_string(kMaxLineSize) + " bytes";
  logger::L(ctx).Errorf("Failed to read cache file %s: %s", path.string(), reason);
  return perror::Plain("read " + path.string() + ": " + reason);
}

void WriteCache(const logger::Context& ctx, const fs::path& path, std::string_view text, unsigned mode) {
  if (auto written = files::Posix().WriteWhole(path, files::AsBytes(text), mode); !written) {
    logger::L(ctx).Errorf("Failed to open cache file %s: %s", path.string(), written.error().Text());
  }
}

}  // namespace bd::listfile
