#include "internal/files/files.h"

namespace bd::files {

namespace {

// Far more than a folder of set-aside files ever holds under one name.
constexpr int kMaxTries = 10000;

}  // namespace

bool IsTemporaryName(std::string_view name) {
  constexpr std::string_view kMark = ".tmp-";
  constexpr size_t kTail = kMark.size() + 6;  // the mark and mkstemp's six characters
  return name.size() > kTail + 1 && name.front() == '.' && name.substr(name.size() - kTail, kMark.size()) == kMark;
}

perror::Result<Path> RenameToFreeName(Env& env, const Path& from, const Path& dir, const std::string& name) {
  for (int k = 0; k < kMaxTries; ++k) {
    const Path to = dir / (k == 0 ? name : name + "." + std::to_string(k));
    auto ok = env.RenameNoReplace(from, to);
    if (ok) return to;
    // Only a taken name is worth another try; any other failure is final.
    auto taken = env.Exists(to);
    if (!taken || !*taken) return perror::Fail(ok.error());
  }
  return perror::FailPlain("rename " + from.string() + ": no free name in " + dir.string());
}

}  // namespace bd::files
