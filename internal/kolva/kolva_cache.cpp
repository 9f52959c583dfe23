#include "internal/kolva/kolva_cache.h"

#include <system_error>

#include "internal/config/config.h"
#include "internal/files/files.h"
#include "internal/utils/utils.h"

namespace bd::kolva {

namespace fs = std::filesystem;

namespace {

constexpr int kServers = config::TOTAL_KOLVA_NUMBER;
constexpr unsigned kCacheMode = 0644;

}  // namespace

std::string CachePrefix(uint16_t coinID) { return "_id" + std::to_string(coinID); }

fs::path CachePath(std::string_view prefix) {
  return fs::path(config::ROOT_PATH.get()) / ("." + std::string(prefix) + ".guardians");
}

perror::Result<GuardianList> CheckCache(const logger::Context& ctx, std::string_view prefix, const WallClock& now) {
  const auto& log = logger::L(ctx);
  const fs::path path = CachePath(prefix);

  std::error_code ec;
  const auto modified = fs::last_write_time(path, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) log.Debug("Cache file does not exist");
    return perror::Fail(perror::ERROR_FILESYSTEM, "Failed to stat cache file");
  }
  if (now() > std::chrono::file_clock::to_sys(modified) + kCacheLifetime) {
    log.Debug("Cache expired");
    fs::remove(path, ec);  // a file that cannot be removed is simply asked about again next time
    return perror::Fail(perror::ERROR_FILESYSTEM, "Cache expired");
  }

  auto bytes = files::Posix().Read(path);
  if (!bytes) {
    log.Errorf("Failed to open cache file %s: %s", path.string(), bytes.error().Text());
    return perror::Fail(bytes.error());
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  const utils::Lines lines = utils::SplitLines(text, kMaxLineSize);

  const int count = static_cast<int>(lines.Text.size());
  if (count != kCacheLines) {
    log.Errorf("Corrupted cache file. Number of lines is %d. Must be %d", count, kCacheLines);
    return perror::Fail(perror::ERROR_INVALID_IP, "Corrupted cache file");
  }
  if (lines.TooLong) {
    const std::string reason = "line longer than " + std::to_string(kMaxLineSize) + " bytes";
    log.Errorf("Failed to read cache file %s: %s", path.string(), reason);
    return perror::FailPlain("read " + path.string() + ": " + reason);
  }

  GuardianList list;
  for (int i = 0; i < kServers; ++i) list.Primary.emplace_back(lines.Text[i]);
  // Line 26 only separates the two halves.
  for (int i = 0; i < kServers; ++i) list.Backup.emplace_back(lines.Text[kServers + 1 + i]);
  return list;
}

void SaveCache(const logger::Context& ctx, std::string_view prefix, const AddressList& primary,
               const AddressList& backup) {
  std::string text;
  for (const auto& e : primary) text += e + "\n";
  text += "\n";
  for (const auto& e : backup) text += e + "\n";
  const fs::path path = CachePath(prefix);
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  if (auto written = files::Posix().WriteWhole(path, {data, text.size()}, kCacheMode); !written) {
    logger::L(ctx).Errorf("Failed to open cache file %s: %s", path.string(), written.error().Text());
  }
}

}  // namespace bd::kolva
