// The cache file of the chat servers: a fresh file gives 25 addresses with
// their WebSocket ports or an error, and a list it gives is written back and
// read again unchanged.
#include <chrono>

#include "internal/chatkolva/chat_cache.h"
#include "tests/fuzz/fuzz_support.h"

namespace bd::fuzz {

namespace ck = chatkolva;

namespace {

Bytes Written(int base) {
  ck::ChatServers s;
  for (int i = 0; i < 25; ++i) {
    s.addresses[i] = "127.0." + std::to_string(base) + "." + std::to_string(i + 1) + ":" + std::to_string(41000 + i);
    s.ws_ports[i] = base == 0 ? -i : 42000 + i;
  }
  ScratchRoot();
  ck::SaveCache(kCtx, s);
  return ReadFile(ck::ChatCachePath());
}

}  // namespace

std::vector<Bytes> Seeds() {
  Bytes longer = Written(2);
  for (char c : std::string("extra line\r\n")) longer.push_back(static_cast<uint8_t>(c));
  return {Written(0), Written(1), longer};
}

void One(Input data) {
  ScratchRoot();
  const auto now = [] { return std::chrono::system_clock::now(); };
  WriteFile(ck::ChatCachePath(), data);
  auto servers = ck::CheckCache(kCtx, now);
  if (!servers) return;
  ck::SaveCache(kCtx, *servers);
  auto again = ck::CheckCache(kCtx, now);
  Require(again.has_value(), "a list read from the cache is read back after its rewrite");
  Require(again->addresses == servers->addresses && again->ws_ports == servers->ws_ports,
          "the rewrite keeps the list unchanged");
}

}  // namespace bd::fuzz
