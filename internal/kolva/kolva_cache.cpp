/*
 * Keeps a coin's agreed server lists in a text file between runs. Loading checks the file's age
 * before reading it, and uses lines by fixed index only after their number is confirmed. Saving
 * writes the same layout, so the two functions must change together.
 */
#include "internal/kolva/kolva_cache.h"

#include <fmt/format.h>

#include "internal/config/config.h"
#include "internal/listfile/lines.h"

namespace bd::kolva {

namespace fs = std::filesystem;

namespace {

constexpr int kCachedServers = config::TOTAL_KOLVA_NUMBER;
constexpr unsigned kCacheMode = 0644;

}  // namespace

std::string CachePrefix(uint16_t coinID) { return "_id" + std::to_string(coinID); }

// Coin id 6 gives the prefix "_id6" and the file name "._id6.guardians".
fs::path CachePath(std::string_view prefix) {
  return fs::path(config::ROOT_PATH.get()) / fmt::format(".{}.guardians", prefix);
}

perror::Result<GuardianList> CheckCache(const logger::Context& ctx, std::string_view prefix, const WallClock& now) {
  const auto& log = logger::L(ctx);
  const fs::path path = CachePath(prefix);
  if (auto fresh = listfile::CheckAge(ctx, path, kCacheLifetime, now); !fresh) return perror::Fail(fresh.error());
  auto bytes = listfile::ReadCache(ctx, path);
  if (!bytes) return perror::Fail(bytes.error());
  const listfile::Lines lines = listfile::SplitLines(*bytes);

  const int count = static_cast<int>(lines.Text.size());
  // This also guards the indexing below, which reaches up to Text[50].
  if (count != kCacheLines) {
    log.Errorf("Corrupted cache file. Number of lines is %d. Must be %d", count, kCacheLines);
    return perror::Fail(perror::ERROR_INVALID_IP, "Corrupted cache file");
  }
  if (lines.TooLong) return perror::Fail(listfile::LongLineError(ctx, path));

  GuardianList list;
  for (int i = 0; i < kCachedServers; ++i) list.Primary.emplace_back(lines.Text[i]);
  // Line 26 only separates the two halves.
  for (int i = 0; i < kCachedServers; ++i) list.Backup.emplace_back(lines.Text[kCachedServers + 1 + i]);
  return list;
}

void SaveCache(const logger::Context& ctx, std::string_view prefix, const AddressList& primary,
               const AddressList& backup) {
  // The list sizes are not checked here: 24 primaries and 25 backups would give 50 lines, which
  // CheckCache refuses on the next load.
  std::string text;
  for (const auto& e : primary) text += e + "\n";
  text += "\n";
  for (const auto& e : backup) text += e + "\n";
  listfile::WriteCache(ctx, CachePath(prefix), text, kCacheMode);
}

}  // namespace bd::kolva
