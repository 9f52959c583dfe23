/*
 * Compresses a file with zlib into a temporary file and renames that to the destination once it is
 * complete. GzipFile opens both ends, lets Compress stream the data, then syncs, closes and
 * renames; each step runs only if those before it succeeded, and the first error is the one
 * returned.
 */
#include "internal/logger/gzip.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include <zlib.h>

#include "internal/files/regular_file.h"

namespace bd::logger {
namespace {

std::string OsError(std::string_view op, const std::filesystem::path& p, int err) {
  return std::string(op) + " " + p.string() + ": " + std::system_category().message(err);
}

// Owns one descriptor and closes it at the end of the scope unless release() gave it up; a
// negative value means there is none.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

perror::Result<> Compress(int in, int out, const std::filesystem::path& src, const std::filesystem::path& tmp) {
  // Zeroed, so the allocator pointers are null and zlib uses its own defaults.
  z_stream zs{};
  // windowBits 15 + 16: a gzip header and trailer around the deflate data.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return perror::FailPlain("deflateInit2 failed");
  }
  std::vector<unsigned char> inbuf(64 * 1024), outbuf(64 * 1024);
  // Pushes the pending input through deflate and writes out what it yields. A completely filled
  // output buffer may mean that more is waiting, so the loop runs until deflate leaves room. That
  // last call may find nothing to do and return Z_BUF_ERROR, which is harmless; hence only
  // Z_STREAM_ERROR counts as failure.
  auto drain = [&](int flush) -> perror::Result<> {
    do {
      zs.next_out = outbuf.data();
      zs.avail_out = static_cast<uInt>(outbuf.size());
      int rc = deflate(&zs, flush);
      if (rc == Z_STREAM_ERROR) return perror::FailPlain("deflate failed");
      size_t have = outbuf.size() - zs.avail_out;
      size_t off = 0;
      // write may take fewer bytes than asked, so the rest is offered again.
      while (off < have) {
        ssize_t w = ::write(out, outbuf.data() + off, have - off);
        if (w < 0) {
          if (errno == EINTR) continue;
          return perror::FailPlain(OsError("write", tmp, errno));
        }
        off += static_cast<size_t>(w);
      }
    } while (zs.avail_out == 0);
    return {};
  };
  perror::Result<> result{};
  for (;;) {
    ssize_t n = ::read(in, inbuf.data(), inbuf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      result = perror::FailPlain(OsError("read", src, errno));
      break;
    }
    zs.next_in = inbuf.data();
    zs.avail_in = static_cast<uInt>(n);
    // A read of 0 bytes is the end of the file: Z_FINISH then writes out what deflate still holds
    // and the trailer. An empty source thus still gives a valid gzip file.
    result = drain(n == 0 ? Z_FINISH : Z_NO_FLUSH);
    if (!result || n == 0) break;
  }
  deflateEnd(&zs);
  return result;
}

}  // namespace

perror::Result<> GzipFile(const std::filesystem::path& src, const std::filesystem::path& dst) {
  // A rotated log is any size, but a regular file of the logs' folder: no
  // named pipe or link there holds the rotation.
  auto in = files::OpenRegularFile(src, UINT64_MAX, files::FinalLink::Refuse);
  if (!in) return perror::Fail(in.error());
  std::filesystem::path tmp = dst;
  tmp += ".tmp";
  Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (out.get() < 0) return perror::FailPlain(OsError("open", tmp, errno));

  auto ok = Compress(in->fd(), out.get(), src, tmp);
  // Synced before the rename, so that a crash does not leave the final name on data that never
  // reached the disk.
  if (ok && ::fsync(out.get()) != 0) ok = perror::FailPlain(OsError("fsync", tmp, errno));
  // release() comes first so that the destructor does not close the same number again, which
  // another thread may have been given by then.
  if (ok && ::close(out.release()) != 0) ok = perror::FailPlain(OsError("close", tmp, errno));
  if (ok && std::rename(tmp.c_str(), dst.c_str()) != 0) ok = perror::FailPlain(OsError("rename", tmp, errno));
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace bd::logger
