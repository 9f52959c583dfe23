#include "internal/files/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace bd::files {

FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

void FolderLock::HoldUntilExit() && { fd_ = -1; }

perror::Result<std::optional<FolderLock>> FolderLock::TryTake(const Path& dir, std::string_view name) {
  const Path path = dir / Path(name);
  // Without O_TRUNC an existing file keeps its bytes and its times.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, kFileMode);
  if (fd < 0) return perror::FailPlain("open " + path.string() + ": " + std::strerror(errno));
  FolderLock lock(fd);
  int err = 0;
  do {
    err = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
  } while (err == EINTR);
  if (err == 0) return std::optional<FolderLock>(std::move(lock));
  if (err == EWOULDBLOCK) return std::optional<FolderLock>();
  return perror::FailPlain("flock " + path.string() + ": " + std::strerror(err));
}

}  // namespace bd::files
