#pragma once

#include <chrono>
#include <filesystem>

#include "internal/chatkolva/server_lists.h"
#include "internal/listfile/cache.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// The cache of the last chat-server list that the seeds agreed on: the file
// ".chat.cache" in the root folder, one line per server in index order, the
// address, one blank and the WebSocket port in decimal. It is written only
// after a successful discovery through the seeds, and for seven days after
// that it spares every start-up the DNS look-ups.
namespace bd::chatkolva {

inline constexpr std::chrono::seconds kChatCacheLifetime{604800};

// ROOT_PATH / ".chat.cache".
std::filesystem::path ChatCachePath();

// The list of a cache file that is at most seven days old by `now`. Every
// one of its first 25 lines must hold an address and a WebSocket port that
// the seeds' record rules accept (later lines are ignored, whatever they
// hold). 4097 "Failed to stat cache file", 4097 "Cache expired" (the file is
// deleted), 4100 "Failed to parse cache file" (not two fields, an address
// that the rules refuse, fewer than 25 lines), 4100 "Failed to parse cache
// file and websocket ports", or the file system's own error.
perror::Result<ChatServers> CheckCache(const logger::Context& ctx, const listfile::WallClock& now);

// Replaces the cache file whole with the list (mode 0644); failures are only
// logged.
void SaveCache(const logger::Context& ctx, const ChatServers& servers);

}  // namespace bd::chatkolva
