#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "internal/kolva/guardian_list.h"
#include "internal/listfile/cache.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// The cache of the last server list that the guardians agreed on, so that
// a start-up within three days of the last query asks no guardian at all.
// The file "._id<coin id>.guardians" in the root folder holds 51 lines: the
// 25 primary addresses, one empty line, the 25 backup addresses (an empty
// backup is an empty line). Its age is its modification time: it is written
// only after a successful guardian query.
namespace bd::kolva {

inline constexpr std::chrono::hours kCacheLifetime{72};
inline constexpr int kCacheLines = 51;

using WallClock = listfile::WallClock;

// "_id" and the coin id in decimal: the part of the name that tells coins apart.
std::string CachePrefix(uint16_t coinID);
// ROOT_PATH / ("." + prefix + ".guardians").
std::filesystem::path CachePath(std::string_view prefix);

// The lists of a cache file that is younger than 72 hours by `now` and holds
// exactly 51 lines (line 26 is ignored whatever it holds). ERROR_FILESYSTEM
// "Failed to stat cache file" when it is missing, ERROR_FILESYSTEM "Cache
// expired" (the file is deleted), ERROR_INVALID_IP "Corrupted cache file", or
// the file system's own error.
perror::Result<GuardianList> CheckCache(const logger::Context& ctx, std::string_view prefix, const WallClock& now);

// Replaces the cache file whole (mode 0644) through a temporary file, so an
// interrupted write leaves the old file or none, never a short one. Failures
// are only logged: a missing cache just means asking the guardians again.
void SaveCache(const logger::Context& ctx, std::string_view prefix, const AddressList& primary,
               const AddressList& backup);

}  // namespace bd::kolva
