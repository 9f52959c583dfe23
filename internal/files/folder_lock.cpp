#include "internal/files/folder_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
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
  // Without blocking and without following a link: a named pipe or a link
  // put there must not hold the start-up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY, kFileMode);
  if (fd < 0) return perror::FailPlain("open " + path.string() + ": " + std::strerror(errno));
  FolderLock lock(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return perror::FailPlain("stat " + path.string() + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return perror::FailPlain("open " + path.string() + ": not a regular file");
  int err = 0;
  do {
    err = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
  } while (err == EINTR);
  if (err == 0) return std::optional<FolderLock>(std::move(lock));
  if (err == EWOULDBLOCK) return std::optional<FolderLock>();
  return perror::FailPlain("flock " + path.string() + ": " + std::strerror(err));
}

}  // namespace bd::files
