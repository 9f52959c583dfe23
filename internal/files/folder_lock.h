#pragma once

#include <optional>
#include <string_view>

#include "internal/files/files.h"

namespace bd::files {

// An exclusive lock on a folder, held by one open file of one process: a
// kernel lock (flock) on a file in the folder. The kernel drops it with the
// last descriptor of that open file, so a process that ends in any way, a
// SIGKILL or a crash included, leaves nothing that would keep the next one
// out. The descriptor is closed on exec: no program that the holder starts
// inherits the lock.
class FolderLock {
 public:
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  // Takes the lock on `dir` through its file `name` without waiting. The
  // file is made (mode 0600) when missing and never written or removed, so
  // a refused taker changes nothing that is there. None when another open
  // file of it holds the lock (another process, or another taker in this
  // one); an error when the file cannot be opened or locked.
  static perror::Result<std::optional<FolderLock>> TryTake(const Path& dir, std::string_view name);

  // Keeps the lock until the process ends: the descriptor is let go of and
  // never closed, so that no exit handler drops the lock while another
  // thread still writes in the folder.
  void HoldUntilExit() &&;

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace bd::files
