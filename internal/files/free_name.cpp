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

namespace {

template <typename Rename>
perror::Result<Path> ToFreeName(Env& env, const Path& dir, const std::string& name, const std::string& from,
                                const Rename& rename) {
  for (int k = 0; k < kMaxTries; ++k) {
    const Path to = dir / (k == 0 ? name : name + "." + std::to_string(k));
    auto ok = rename(to);
    if (ok) return to;
    // Only a taken name is worth another try; any other failure is final.
    auto taken = env.Exists(to);
    if (!taken || !*taken) return perror::Fail(ok.error());
  }
  return perror::FailPlain("rename " + from + ": no free name in " + dir.string());
}

}  // namespace

perror::Result<Path> RenameToFreeName(Env& env, const Path& from, const Path& dir, const std::string& name) {
  return ToFreeName(env, dir, name, from.string(), [&](const Path& to) { return env.RenameNoReplace(from, to); });
}

perror::Result<Path> RenameToFreeName(Env& env, const Below& from, const Path& dir, const std::string& name) {
  return ToFreeName(env, dir, name, from.Full().string(), [&](const Path& to) { return env.RenameBelow(from, to); });
}

}  // namespace bd::files
