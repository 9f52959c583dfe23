/*
 * Prepares the root folder for one process, fills its template folder and prints the error that
 * ends a failed start. LockRootFolder makes the root itself, because the lock file needs a folder
 * to lie in; CreateRootFolder then adds the template folder that UpdateAssets copies into. The
 * paths are built from config::ROOT_PATH at each call, so it must be set before the first of them.
 */
#include "internal/core/core.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "internal/config/config.h"
#include "internal/files/files.h"
#include "internal/files/folder_lock.h"

namespace bd::core {
namespace fs = std::filesystem;

void SetError(perror::Error err) { FatalError.set(std::move(err)); }

void SetUIHandle(void* handle) {
  wh.store(handle);
  logger::L({}).Debugf("Set UI pointer %p", handle);
}

perror::Result<> MkDir(const logger::Context& ctx, const fs::path& path) {
  struct stat st{};
  // stat follows links, so a dangling link reads as ENOENT here and the mkdir below then fails on
  // the name that is already taken.
  if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) return {};
  if (::mkdir(path.c_str(), 0700) != 0) {
    // The text takes in errno before the logger runs, which could overwrite it.
    std::string text = "mkdir " + path.string() + ": " + std::strerror(errno);
    logger::L(ctx).Debugf("Failed to create folder %s: %s", path.string(), text);
    return perror::Fail(perror::ERROR_FAILED_TO_CREATE_DIRECTORY, "Failed to create folder: " + text);
  }
  return {};
}

fs::path GetTemplateDirPath() { return fs::path(config::ROOT_PATH.get()) / "Templates"; }

perror::Result<bool> LockRootFolder() {
  const fs::path root = config::ROOT_PATH.get();
  if (auto r = MkDir({}, root); !r) return std::unexpected(r.error());
  auto taken = files::FolderLock::TryTake(root, ".lock");
  if (!taken) return perror::Fail(perror::ERROR_FILESYSTEM, "Failed to lock the root folder: " + taken.error().Text());
  // The outer result tells whether the lock could be tried, the inner value whether it was
  // obtained. A lock held elsewhere is therefore a plain false, not an error.
  if (!*taken) return false;
  // The exit handlers run while task threads may still write: another
  // process comes in only once this one is gone.
  std::move(**taken).HoldUntilExit();
  return true;
}

std::string RootFolderInUseText(const fs::path& root) {
  return "Another wallet process is using the root folder " + root.string() + "; this one ends without changing it";
}

perror::Result<> CreateRootFolder() {
  if (auto r = MkDir({}, config::ROOT_PATH.get()); !r) return r;
  return MkDir({}, GetTemplateDirPath());
}

perror::Result<fs::path> ExecutablePath() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return perror::FailPlain(ec.message());
  return p;
}

namespace {

// A template is a page or an image; far more is no template.
constexpr uint64_t kAssetLimit = uint64_t{64} << 20;

}  // namespace

void UpdateAssetsFrom(const fs::path& source, const fs::path& target) {
  const auto& log = logger::L({});
  auto& env = files::Current();
  std::error_code ec;
  std::vector<std::string> names;
  // The error_code forms keep the iterator from throwing. A failed step also ends the loop with ec
  // set, and the check below then drops the partial list, so a folder read halfway copies nothing.
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) {
    log.Warnf("Can't read original assets dir %s: %s", source.string(), ec.message());
    return;
  }
  // Directory order is unspecified; sorting makes the writes and log lines follow the same order
  // on each run.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const fs::path from = source / name;
    const fs::path to = target / name;
    // The program's own assets beside it, as installed (links followed).
    auto ours = env.ReadRegular(from, kAssetLimit);
    if (!ours) {
      log.Warnf("Unable to read %s, skipping it: %s", from.string(), ours.error().Text());
      continue;
    }
    auto there = env.Exists(to);
    if (!there) {
      log.Warnf("Cant look at %s: %s", to.string(), there.error().Text());
      continue;
    }
    if (*there) {
      // A target that fails to read counts as different and is replaced. Only equal bytes skip the
      // write.
      auto theirs = env.Read(to, kAssetLimit);
      if (theirs && *theirs == *ours) continue;
      if (!theirs) log.Debugf("Replacing %s, which does not read: %s", to.string(), theirs.error().Text());
    }
    // Replaced whole: what is at the name (a file, a named pipe, a link) is
    // never opened.
    if (auto ok = env.WriteWhole(to, *ours, 0644); !ok) {
      log.Warnf("Failed to copy file %s: %s", from.string(), ok.error().Text());
      continue;
    }
    if (*there) {
      log.Debugf("Updated asset %s", name);
    } else {
      log.Debugf("Copied asset %s", name);
    }
  }
}

perror::Result<> UpdateAssets() {
  auto exe = ExecutablePath();
  if (!exe) {
    logger::L({}).Debugf("Failed to get exec path: %s", exe.error().Text());
    return perror::Fail(perror::ERROR_FILESYSTEM, "Failed to get exec path");
  }
  // Problems with single assets end as warnings in the log, so success here does not mean that
  // each one was copied.
  UpdateAssetsFrom(exe->parent_path() / "backassets", GetTemplateDirPath());
  return {};
}

std::string ExitErrorLine(const perror::Error& err) {
  if (const auto* p = err.AsProgramError()) return p->ToJson() + "\n";
  perror::ProgramError internal{perror::ERROR_INTERNAL, "Internal Error: " + err.Text(), std::nullopt};
  return internal.ToJson() + "\n";
}

void ExitError(const perror::Error& err) {
  logger::Flush();  // the lines that led here come first
  std::string line = ExitErrorLine(err);
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Flushed before std::exit, which runs the exit handlers first and flushes the streams after
  // them: the line is out even if a handler hangs.
  std::fflush(stdout);
  std::exit(1);
}

}  // namespace bd::core
