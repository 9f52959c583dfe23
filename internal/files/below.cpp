/*
 * Lists, reads and renames entries below a base folder by walking open descriptors instead of
 * whole paths. Each operation splits the relative path into plain names, opens the folders one
 * after the other and works on the result through the descriptor it holds, so a folder swapped on
 * the way cannot redirect it. The forbidden folder is looked for at the base and above it once,
 * then at each level on the way down.
 */
#include "internal/files/below.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "internal/files/regular_file.h"

namespace bd::files::walk {

namespace {

std::unexpected<perror::Error> Fail(const char* op, const Path& path, const std::string& reason) {
  return perror::FailPlain(std::string(op) + " " + path.string() + ": " + reason);
}

std::unexpected<perror::Error> Errno(const char* op, const Path& path, int err) {
  return Fail(op, path, std::strerror(err));
}

// A descriptor closed on every way out.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Takes the descriptor out of the source, which is left with -1, so that one object alone closes
  // it.
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    // Without this check, a move onto itself would close the descriptor and then keep its number.
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = o.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// A folder by device and inode.
struct Identity {
  // An inode number is unique only within its device, so both are compared.
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const Identity&) const = default;
};

Identity Of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// The levels of a path below its base: plain names only.
perror::Result<std::vector<std::string>> Levels(const Below& b) {
  std::vector<std::string> out;
  // An absolute rel is refused because joining it to base would drop base altogether.
  if (b.base.empty() || b.rel.empty() || b.rel.is_absolute()) return Errno("open", b.Full(), EINVAL);
  for (const Path& part : b.rel) {
    const std::string name = part.string();
    // A ".." would climb back out of base. A trailing slash is refused too: "a/b/" yields "a", "b"
    // and an empty part.
    if (name.empty() || name == "." || name == "..") return Errno("open", b.Full(), EINVAL);
    out.push_back(name);
  }
  return out;
}

// The folder `notIn` as device and inode; none when it does not exist
// (nothing lies in it then).
perror::Result<std::optional<Identity>> Fence(const Below& b) {
  if (b.notIn.empty()) return std::optional<Identity>{};
  struct stat st;
  if (::stat(b.notIn.c_str(), &st) == 0) return std::optional<Identity>{Of(st)};
  // Other failures, such as a denied permission, are errors: a fence that could not be identified
  // must not pass for one that does not exist.
  if (errno == ENOENT || errno == ENOTDIR) return std::optional<Identity>{};
  return Errno("stat", b.notIn, errno);
}

// Whether the folder of fd, or one above it, is the fence.
perror::Result<bool> WithinFence(int fd, const Identity& fence, const Path& path) {
  // A duplicate, because cur is closed and replaced on the way up while the caller goes on using
  // its own descriptor.
  Fd cur(::dup(fd));
  if (cur.get() < 0) return Errno("open", path, errno);
  struct stat st;
  if (::fstat(cur.get(), &st) != 0) return Errno("stat", path, errno);
  // Up to the file system's root, whose ".." is itself.
  for (int depth = 0; depth < 4096; ++depth) {
    // Compared before the first step up, so the starting folder itself counts as within.
    if (Of(st) == fence) return true;
    Fd up(::openat(cur.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (up.get() < 0) return Errno("open", path / "..", errno);
    struct stat upst;
    if (::fstat(up.get(), &upst) != 0) return Errno("stat", path / "..", errno);
    if (Of(upst) == Of(st)) return false;
    cur = std::move(up);
    st = upst;
  }
  // A climb that found no end is an error rather than false, so the caller refuses the path.
  return Errno("open", path, ELOOP);
}

std::unexpected<perror::Error> InFence(const Path& path, const Below& b) {
  return Fail("open", path, "lies in " + b.notIn.string());
}

// The folder of the first n levels below base, each opened without
// following a link relative to the one above; none of them is the fence,
// and base lies outside it.
perror::Result<Fd> OpenFolder(const Below& b, const std::vector<std::string>& levels, size_t n) {
  auto fence = Fence(b);
  if (!fence) return std::unexpected(fence.error());
  // A link at base is followed here; the check below then judges the folder that was really
  // opened, not its name.
  Fd dir(::open(b.base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return Errno("open", b.base, errno);
  if (*fence) {
    auto within = WithinFence(dir.get(), **fence, b.base);
    if (!within) return std::unexpected(within.error());
    if (*within) return InFence(b.base, b);
  }
  Path reached = b.base;
  // With n of 0 the result is base itself. Read and Rename get there for a file directly in base,
  // as they pass one level less than Levels returned, which is at least one.
  for (size_t i = 0; i < n; ++i) {
    reached /= levels[i];
    Fd next(::openat(dir.get(), levels[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return Errno("open", reached, errno);
    if (*fence) {
      struct stat st;
      // One comparison per level is enough: the folders above it have been checked already.
      if (::fstat(next.get(), &st) != 0) return Errno("stat", reached, errno);
      if (Of(st) == **fence) return InFence(reached, b);
    }
    // Closes the parent, which is no longer needed once its child is open.
    dir = std::move(next);
  }
  return dir;
}

}  // namespace

int RenameAt(int fromDir, const char* from, int toDir, const char* to) {
  if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  // These two say that the flag is not supported here. Others, such as EEXIST for a taken name,
  // are the final answer.
  if (err != EINVAL && err != ENOSYS) return err;
  if (::linkat(fromDir, from, toDir, to, 0) != 0) return errno;
  // Until this succeeds the file has both names; removing the old one completes the rename.
  if (::unlinkat(fromDir, from, 0) != 0) {
    const int uerr = errno;
    ::unlinkat(toDir, to, 0);
    return uerr;
  }
  return 0;
}

perror::Result<std::vector<std::string>> List(const Below& b) {
  auto levels = Levels(b);
  if (!levels) return std::unexpected(levels.error());
  auto dir = OpenFolder(b, *levels, levels->size());
  if (!dir) return std::unexpected(dir.error());
  // Noted before release() because fstatat below still needs it. Once fdopendir succeeds, the
  // stream owns the descriptor and closedir closes it.
  const int fd = dir->get();
  DIR* d = ::fdopendir(dir->release());
  if (d == nullptr) {
    const int err = errno;
    ::close(fd);
    return Errno("open", b.Full(), err);
  }
  std::vector<std::string> names;
  int err = 0;
  while (true) {
    // readdir returns null at the end of the folder and on a failure alike; errno tells them apart
    // only if it was cleared before the call.
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) {
      err = errno;
      break;
    }
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    if (S_ISREG(st.st_mode) && st.st_nlink == 1) names.push_back(name);
  }
  ::closedir(d);
  if (err != 0) return Errno("readdir", b.Full(), err);
  // readdir gives names in no particular order.
  std::sort(names.begin(), names.end());
  return names;
}

perror::Result<Bytes> Read(const Below& b, uint64_t maxBytes) {
  auto levels = Levels(b);
  if (!levels) return std::unexpected(levels.error());
  auto dir = OpenFolder(b, *levels, levels->size() - 1);
  if (!dir) return std::unexpected(dir.error());
  const Path path = b.Full();
  // O_NONBLOCK: a FIFO at the name must not wait for a writer.
  Fd file(::openat(dir->get(), levels->back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) return Errno("open", path, errno);
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return Errno("stat", path, errno);
  // Judged on the opened descriptor, so the file checked is the very file that is read.
  if (S_ISREG(st.st_mode) && st.st_nlink != 1) return Fail("read", path, "the file has another name too");
  return ReadOpenedRegularFile(file.get(), path, maxBytes);
}

perror::Result<> Rename(const Below& from, const Path& to) {
  auto levels = Levels(from);
  if (!levels) return std::unexpected(levels.error());
  auto dir = OpenFolder(from, *levels, levels->size() - 1);
  if (!dir) return std::unexpected(dir.error());
  if (int err = RenameAt(dir->get(), levels->back().c_str(), AT_FDCWD, to.c_str())) {
    return Errno("rename", from.Full(), err);
  }
  return {};
}

}  // namespace bd::files::walk
