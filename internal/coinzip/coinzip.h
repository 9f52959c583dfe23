#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "internal/brisel/brisel.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// Zip archives of one-coin files, built in memory: what an export of type
// "zip" writes and what a backup writes.
namespace bd::coinzip {

// One member per coin in order, named by the coin's export name with
// `memberTag` and holding its one-coin file (439 bytes); each compressed
// with Deflate, its modification time and date fields zero in its local
// header and in the central directory. Plain errors with the zip writer's
// text.
perror::Result<std::vector<uint8_t>> ZipCoins(const logger::Context& ctx, std::span<const brisel::Brisel> coins,
                                              std::string_view memberTag);

// Sets the modification time and date fields of every member to zero, in
// its local header and in its central directory entry, of an archive
// without a comment (its directory found through the end record, or the
// 64-bit end record for more members than that counts). A plain error,
// with the archive unchanged, when its directory does not read.
perror::Result<> ZeroMemberTimes(std::vector<uint8_t>& zip);

}  // namespace bd::coinzip
