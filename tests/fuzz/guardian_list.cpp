// A guardian's server list: a list with its 25 primary entries or an error;
// every record taken is one that its line rules accept, and a list read is
// kept by the cache file and read back from it unchanged.
#include <chrono>

#include "internal/kolva/guardian_list.h"
#include "internal/kolva/kolva_cache.h"
#include "internal/listfile/lines.h"
#include "tests/fuzz/fuzz_support.h"

namespace bd::fuzz {

namespace {

constexpr const char* kPrefix = "_idfuzz";

// Names of even length do not resolve; the others resolve to an address of
// their own.
std::optional<std::string> Resolve(const std::string& host, kolva::Deadline) {
  if (host.size() % 2 == 0) return std::nullopt;
  return "192.0.2." + std::to_string(host.size() % 250);
}

std::string ListText(bool names, bool crlf) {
  std::string text;
  for (int i = 0; i < 25; ++i) {
    const std::string host = names && i % 3 == 0 ? "kolva" + std::to_string(i) + ".example" : "127.0.0." + std::to_string(i + 1);
    text += host + ":" + std::to_string(18000 + i) + " " + std::to_string(i) + "-0-0-P" + (crlf ? "\r\n" : "\n");
    if (i % 2) text += "127.1.0." + std::to_string(i) + ":" + std::to_string(19000 + i) + " " + std::to_string(i) + "-0-0-M\n";
  }
  return text;
}

}  // namespace

std::vector<Bytes> Seeds() {
  return {ToBytes(ListText(false, false)), ToBytes(ListText(true, false)), ToBytes(ListText(false, true)),
          ToBytes("127.0.0.1:1 0-0-0-P\n  10.0.0.1:65535\t24-x-y-M \n")};
}

void One(Input data) {
  const std::string_view text = AsText(data);
  for (std::string_view line : listfile::SplitLines(text).Text) {
    if (auto r = kolva::ParseListLine(line)) {
      Require(r->Index >= 0 && r->Index < 25, "a record's index is 0..24");
      Require(r->Port >= 1 && r->Port <= 65535, "a record's port is 1..65535");
      Require(!r->Host.empty() && r->Host.find(':') == std::string::npos, "a record's host is one field");
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  auto list = kolva::ParseGuardianList(kCtx, text, Resolve, deadline);
  if (!list) return;
  Require(list->Primary.size() == 25 && list->Backup.size() == 25, "25 entries of each kind");
  for (const auto& e : list->Primary) Require(!e.empty(), "every primary entry is set");

  ScratchRoot();
  kolva::SaveCache(kCtx, kPrefix, list->Primary, list->Backup);
  const auto now = [] { return std::chrono::system_clock::now(); };
  auto cached = kolva::CheckCache(kCtx, kPrefix, now);
  Require(cached.has_value(), "a list read is read back from its cache file");
  Require(cached->Primary == list->Primary && cached->Backup == list->Backup, "the cache keeps the list unchanged");
}

}  // namespace bd::fuzz
