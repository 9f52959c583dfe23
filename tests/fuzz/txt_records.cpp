// The chat seeds' TXT records: each string a record or the reason it is
// skipped; a record read is written again in its own form and read back to
// itself; a seed's complete list is kept by the cache file and read back
// from it unchanged. Input: the strings of one answer, one a line.
#include <chrono>

#include "internal/chatkolva/chat_cache.h"
#include "internal/chatkolva/seed_record.h"
#include "internal/chatkolva/seeds.h"
#include "tests/fuzz/fuzz_support.h"

namespace bd::fuzz {

namespace ck = chatkolva;

namespace {

std::vector<std::string> Strings(std::string_view text) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from <= text.size()) {
    const size_t end = std::min(text.find('\n', from), text.size());
    out.emplace_back(text.substr(from, end - from));
    from = end + 1;
  }
  return out;
}

std::string Records(int ws, bool twice) {
  std::string text;
  for (int i = 0; i < 25; ++i) {
    text += std::to_string(i) + " 127.0.0." + std::to_string(i + 1) + ":" + std::to_string(40000 + i) + " " +
            std::to_string(ws + i) + "\n";
    if (twice && i % 5 == 0) text += std::to_string(i) + " 10.0.0.1:" + std::to_string(i + 1) + " -1\n";
  }
  return text;
}

}  // namespace

std::vector<Bytes> Seeds() {
  return {ToBytes(Records(40100, false)), ToBytes(Records(0, true)),
          ToBytes("7 203.0.113.9:40007 40107\n 24\t1.2.3.4:65535 +00080 \n25 1.2.3.4:1 1\nx y z\n")};
}

void One(Input data) {
  const std::vector<std::string> records = Strings(AsText(data));
  for (const auto& s : records) {
    auto r = ck::ParseSeedRecord(s);
    if (!r) continue;
    Require(r->Index >= 0 && r->Index < 25, "a record's index is 0..24");
    auto again = ck::ParseSeedRecord(std::to_string(r->Index) + " " + r->Address + " " + std::to_string(r->WSPort));
    Require(again && again->Index == r->Index && again->Address == r->Address && again->WSPort == r->WSPort,
            "a record written in its own form reads back to itself");
  }
  ck::Seed seed;
  seed.Name = "seed.fuzz";
  if (!seed.SetKolvas(kCtx, records)) return;
  const ck::ChatServers servers = seed.Servers();
  for (const auto& a : servers.addresses) Require(!a.empty(), "a complete list has every address");

  ScratchRoot();
  ck::SaveCache(kCtx, servers);
  auto cached = ck::CheckCache(kCtx, [] { return std::chrono::system_clock::now(); });
  Require(cached.has_value(), "a seed's list is read back from the cache file");
  Require(cached->addresses == servers.addresses && cached->ws_ports == servers.ws_ports,
          "the cache keeps the list unchanged");
}

}  // namespace bd::fuzz
