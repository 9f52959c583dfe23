#include "internal/chatkolva/chat_cache.h"

#include <string>

#include "internal/chatkolva/seed_record.h"
#include "internal/config/config.h"
#include "internal/listfile/lines.h"

namespace bd::chatkolva {

namespace fs = std::filesystem;

fs::path ChatCachePath() { return fs::path(config::ROOT_PATH.get()) / ".chat.cache"; }

perror::Result<ChatServers> CheckCache(const logger::Context& ctx, const listfile::WallClock& now) {
  const auto& log = logger::L(ctx);
  const fs::path path = ChatCachePath();
  if (auto fresh = listfile::CheckAge(ctx, path, kChatCacheLifetime, now, "Found Seed Cache File"); !fresh) {
    return perror::Fail(fresh.error());
  }
  log.Debug("Using Cache File");
  auto text = listfile::ReadCache(ctx, path);
  if (!text) return perror::Fail(text.error());

  const listfile::Lines lines = listfile::SplitLines(*text);
  const int count = static_cast<int>(lines.Text.size());
  if (count < kChatServers) {
    if (lines.TooLong) return perror::Fail(listfile::LongLineError(ctx, path));
    // The cache is always written whole: a short one is damaged, and taking
    // it would leave servers without an address for a week.
    log.Errorf("The cache file holds %d lines instead of %d", count, kChatServers);
    return perror::Fail(perror::ERROR_INTERNAL, "Failed to parse cache file");
  }

  ChatServers servers;
  for (int i = 0; i < kChatServers; ++i) {
    const auto fields = listfile::Split(lines.Text[i], ' ');
    if (fields.size() != 2) return perror::Fail(perror::ERROR_INTERNAL, "Failed to parse cache file");
    const auto ws = ParseWSPort(fields[1]);
    if (!ws) return perror::Fail(perror::ERROR_INTERNAL, "Failed to parse cache file and websocket ports");
    // The file lies in the user's folder: an address is believed only by
    // the rules that a seed's record must pass.
    auto address = ParseServerAddress(fields[0]);
    if (!address) {
      log.Errorf("The address of server %d in the cache file is refused (%s)", i, std::string(address.error()));
      return perror::Fail(perror::ERROR_INTERNAL, "Failed to parse cache file");
    }
    servers.addresses[i] = std::move(*address);
    servers.ws_ports[i] = *ws;
  }
  return servers;
}

void SaveCache(const logger::Context& ctx, const ChatServers& servers) {
  std::string text;
  for (int i = 0; i < kChatServers; ++i) {
    text += servers.addresses[i] + " " + std::to_string(servers.ws_ports[i]) + "\n";
  }
  listfile::WriteCache(ctx, ChatCachePath(), text);
}

}  // namespace bd::chatkolva
