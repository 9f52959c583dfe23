// The cache file of the guardians' agreed list: a fresh file gives its 25 +
// 25 entries or an error, and a list it gives is written back and read again
// unchanged.
#include <chrono>

#include "internal/kolva/kolva_cache.h"
#include "tests/fuzz/fuzz_support.h"

namespace bd::fuzz {

namespace {

constexpr const char* kPrefix = "_idfuzz";

kolva::AddressList Entries(int from, bool gaps) {
  kolva::AddressList list;
  for (int i = 0; i < 25; ++i) list.push_back(gaps && i % 4 == 0 ? "" : "10.1." + std::to_string(from) + "." + std::to_string(i) + ":" + std::to_string(20000 + i));
  return list;
}

Bytes Written(const kolva::AddressList& primary, const kolva::AddressList& backup) {
  ScratchRoot();
  kolva::SaveCache(kCtx, kPrefix, primary, backup);
  return ReadFile(kolva::CachePath(kPrefix));
}

}  // namespace

std::vector<Bytes> Seeds() {
  return {Written(Entries(1, false), Entries(2, false)), Written(Entries(3, false), Entries(4, true)),
          Written(Entries(5, true), kolva::AddressList(25))};
}

void One(Input data) {
  ScratchRoot();
  const auto now = [] { return std::chrono::system_clock::now(); };
  WriteFile(kolva::CachePath(kPrefix), data);
  auto list = kolva::CheckCache(kCtx, kPrefix, now);
  if (!list) return;
  Require(list->Primary.size() == 25 && list->Backup.size() == 25, "25 entries of each kind");
  // A line's CR before its LF is dropped, so an entry read with a CR of its
  // own at the end cannot be written back as it was; the wallet's entries
  // are addresses and never end so.
  for (const auto* half : {&list->Primary, &list->Backup}) {
    for (const auto& e : *half) {
      if (!e.empty() && e.back() == '\r') return;
    }
  }
  kolva::SaveCache(kCtx, kPrefix, list->Primary, list->Backup);
  auto again = kolva::CheckCache(kCtx, kPrefix, now);
  Require(again.has_value(), "a list read from the cache is read back after its rewrite");
  Require(again->Primary == list->Primary && again->Backup == list->Backup, "the rewrite keeps the list unchanged");
}

}  // namespace bd::fuzz
