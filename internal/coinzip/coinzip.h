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
// with Deflate, its modification time left zero. Plain errors with the zip
// writer's text.
perror::Result<std::vector<uint8_t>> ZipCoins(const logger::Context& ctx, std::span<const brisel::Brisel> coins,
                                              std::string_view memberTag);

}  // namespace bd::coinzip
