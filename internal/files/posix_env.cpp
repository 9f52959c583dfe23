#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "internal/files/below.h"
#include "internal/files/regular_file.h"

#include "internal/files/files.h"

namespace bd::files {

namespace {

std::unexpected<perror::Error> Errno(const char* op, const Path& path, int err) {
  return perror::FailPlain(std::string(op) + " " + path.string() + ": " + std::strerror(err));
}

// Closes on every way out; Close() reports the error of an explicit close.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int Close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Writes everything or returns the errno of the failure.
int WriteAll(int fd, std::span<const uint8_t> data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Writes, optionally flushes, and closes a freshly made file; the errno of
// the first failure, 0 on success.
int FillAndClose(Fd& fd, std::span<const uint8_t> data, bool flush) {
  if (int err = WriteAll(fd.get(), data)) return err;
  if (flush && ::fsync(fd.get()) != 0) return errno;
  return fd.Close();
}

// Renames without ever replacing: 0, or the errno of the failure.
int RenameNoReplaceErrno(const Path& from, const Path& to) {
  return walk::RenameAt(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

// Flushes a folder's entries (a rename into it) to disk.
int SyncFolder(const Path& dir) {
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.ok()) return errno;
  if (::fsync(fd.get()) != 0) return errno;
  return fd.Close();
}

// A new file beside `path` under a temporary name, holding data, closed
// and, with `flush`, flushed; removed again on any failure.
perror::Result<Path> MakeTemporary(const Path& path, std::span<const uint8_t> data, unsigned mode, bool flush) {
  // Appended piece by piece: one expression of concatenations draws a
  // false -Wrestrict from g++ 12 at -O2.
  std::string name = ".";
  name += path.filename().string();
  name += ".tmp-XXXXXX";
  std::string tmpl = (path.parent_path() / name).string();
  Fd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (!fd.ok()) return Errno("create temporary for", path, errno);
  int err = ::fchmod(fd.get(), mode) == 0 ? 0 : errno;
  if (err == 0) err = FillAndClose(fd, data, flush);
  if (err != 0) {
    ::unlink(tmpl.c_str());
    return Errno("write", path, err);
  }
  return Path(tmpl);
}

class PosixEnv final : public Env {
 public:
  perror::Result<std::vector<std::string>> List(const Path& dir) override {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return Errno("open", dir, errno);
    std::vector<std::string> names;
    while (true) {
      errno = 0;
      dirent* e = ::readdir(d);
      if (e == nullptr) break;
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
    const int err = errno;
    ::closedir(d);
    if (err != 0) return Errno("readdir", dir, err);
    // std::string compares as unsigned bytes: plain byte order.
    std::sort(names.begin(), names.end());
    return names;
  }

  perror::Result<bool> Exists(const Path& path) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) return true;
    // A path through a plain file names nothing either.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return Errno("lstat", path, errno);
  }

  perror::Result<Bytes> ReadRegular(const Path& path, uint64_t maxBytes) override {
    return ReadRegularFile(path, maxBytes, FinalLink::Follow);
  }

  perror::Result<Bytes> Read(const Path& path, uint64_t maxBytes) override {
    return ReadRegularFile(path, maxBytes, FinalLink::Refuse);
  }

  perror::Result<Bytes> ReadPart(const Path& path, uint64_t offset, uint64_t maxBytes) override {
    return ReadRegularPart(path, offset, maxBytes, FinalLink::Refuse);
  }

  perror::Result<std::optional<Stamp>> StampOf(const Path& path) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return std::optional<Stamp>{};
      return Errno("lstat", path, errno);
    }
    return std::optional<Stamp>(Stamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                                      static_cast<uint64_t>(st.st_size),
                                      int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec});
  }

  perror::Result<> CreateExclusive(const Path& path, std::span<const uint8_t> data, unsigned mode) override {
    // Looked at first so that a taken name costs no write; the rename below
    // refuses one that appears meanwhile.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) return Errno("create", path, EEXIST);
    auto tmp = MakeTemporary(path, data, mode, true);
    if (!tmp) return std::unexpected(tmp.error());
    if (int err = RenameNoReplaceErrno(*tmp, path)) {
      ::unlink(tmp->c_str());
      return Errno("create", path, err);
    }
    return {};
  }

  perror::Result<Path> CreateTemporary(const Path& path, std::span<const uint8_t> data, unsigned mode) override {
    return MakeTemporary(path, data, mode, false);
  }

  perror::Result<> Sync(const Path& path) override {
    // Without blocking: a named pipe at the path would wait for a writer.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.ok()) return Errno("open", path, errno);
    if (::syncfs(fd.get()) != 0) return Errno("sync", path, errno);
    return {};
  }

  perror::Result<> WriteWhole(const Path& path, std::span<const uint8_t> data, unsigned mode) override {
    auto tmp = MakeTemporary(path, data, mode, true);
    if (!tmp) return std::unexpected(tmp.error());
    if (::rename(tmp->c_str(), path.c_str()) != 0) {
      const int err = errno;
      ::unlink(tmp->c_str());
      return Errno("write", path, err);
    }
    // The rename itself reaches the disk with the folder.
    if (int err = SyncFolder(path.parent_path())) return Errno("fsync", path.parent_path(), err);
    return {};
  }

  perror::Result<> Append(const Path& path, std::span<const uint8_t> data, unsigned mode) override {
    // Without blocking (opening a named pipe to write waits for a reader),
    // and only into a regular file.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, mode));
    if (!fd.ok()) return Errno("open", path, errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return Errno("stat", path, errno);
    if (!S_ISREG(st.st_mode)) return perror::FailPlain("write " + path.string() + ": not a regular file");
    if (data.empty()) {
      if (int err = fd.Close()) return Errno("close", path, err);
      return {};
    }
    // One write, so that a line is never interleaved with another writer's.
    ssize_t n = ::write(fd.get(), data.data(), data.size());
    if (n < 0 || static_cast<size_t>(n) != data.size()) {
      const int err = n < 0 ? errno : ENOSPC;
      // A cut line would glue itself to the next one: take it back.
      if (n > 0) (void)::ftruncate(fd.get(), st.st_size);
      return Errno("write", path, err);
    }
    if (::fsync(fd.get()) != 0) return Errno("fsync", path, errno);
    if (int err = fd.Close()) return Errno("close", path, err);
    return {};
  }

  perror::Result<> RenameNoReplace(const Path& from, const Path& to) override {
    if (int err = RenameNoReplaceErrno(from, to)) return Errno("rename", from, err);
    return {};
  }

  perror::Result<> Copy(const Path& from, const Path& to, unsigned mode) override {
    Fd src(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!src.ok()) return Errno("open", from, errno);
    struct stat sst;
    if (::fstat(src.get(), &sst) != 0) return Errno("stat", from, errno);
    if (!S_ISREG(sst.st_mode)) return perror::FailPlain("read " + from.string() + ": not a regular file");
    Fd dst(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!dst.ok()) return Errno("open", to, errno);
    auto fail = [&](const char* op, const Path& p, int err) {
      ::unlink(to.c_str());
      return Errno(op, p, err);
    };
    uint8_t buf[64 * 1024];
    int64_t copied = 0;
    while (true) {
      ssize_t n = ::read(src.get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail("read", from, errno);
      }
      if (n == 0) break;
      if (int err = WriteAll(dst.get(), {buf, static_cast<size_t>(n)})) return fail("write", to, err);
      copied += n;
    }
    if (::fsync(dst.get()) != 0) return fail("fsync", to, errno);
    struct stat dstst;
    if (::fstat(dst.get(), &dstst) != 0) return fail("stat", to, errno);
    if (int err = dst.Close()) return fail("close", to, err);
    if (copied != sst.st_size || dstst.st_size != copied) return fail("copy", to, EIO);
    return {};
  }

  perror::Result<> Remove(const Path& path) override {
    if (std::remove(path.c_str()) != 0) return Errno("remove", path, errno);
    return {};
  }

  perror::Result<> RemoveAll(const Path& path) override {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) return perror::FailPlain("remove " + path.string() + ": " + ec.message());
    return {};
  }

  perror::Result<> MkDir(const Path& path, unsigned mode) override {
    if (::mkdir(path.c_str(), mode) != 0) return Errno("mkdir", path, errno);
    return {};
  }

  perror::Result<std::vector<std::string>> ListFilesBelow(const Below& dir) override {
    return walk::List(dir);
  }

  perror::Result<Bytes> ReadBelow(const Below& file, uint64_t maxBytes) override {
    return walk::Read(file, maxBytes);
  }

  perror::Result<> RenameBelow(const Below& from, const Path& to) override { return walk::Rename(from, to); }
};

std::atomic<Env*> g_current{nullptr};

}  // namespace

Env& Posix() {
  static PosixEnv env;
  return env;
}

Env& Current() {
  Env* e = g_current.load();
  return e != nullptr ? *e : Posix();
}

ScopedEnv::ScopedEnv(Env& env) : previous_(g_current.exchange(&env)) {}

ScopedEnv::~ScopedEnv() { g_current.store(previous_); }

}  // namespace bd::files
