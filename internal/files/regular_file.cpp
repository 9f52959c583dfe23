#include "internal/files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace bd::files {

namespace {

std::unexpected<perror::Error> Fail(const char* op, const Path& path, const std::string& reason) {
  return perror::FailPlain(std::string(op) + " " + path.string() + ": " + reason);
}

constexpr std::string_view kTooLarge = "larger than ";

std::string TooLarge(uint64_t maxBytes) { return std::string(kTooLarge) + std::to_string(maxBytes) + " bytes"; }

// A regular file of at most maxBytes, by what fstat tells of the open file.
perror::Result<uint64_t> CheckOpened(int fd, const Path& path, uint64_t maxBytes) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Fail("stat", path, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return Fail("read", path, "not a regular file");
  if (static_cast<uint64_t>(st.st_size) > maxBytes) return Fail("read", path, TooLarge(maxBytes));
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace

OpenedFile::~OpenedFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool IsTooLarge(const perror::Error& e) {
  // The reason of the text "<operation> <path>: <reason>" that TooLarge made.
  const std::string text = e.Text();
  const size_t at = text.rfind(": " + std::string(kTooLarge));
  if (at == std::string::npos || e.IsProgramError()) return false;
  const std::string_view rest = std::string_view(text).substr(at + 2 + kTooLarge.size());
  const size_t digits = rest.find_first_not_of("0123456789");
  return digits > 0 && digits != std::string_view::npos && rest.substr(digits) == " bytes";
}

perror::Result<OpenedFile> OpenRegularFile(const Path& path, uint64_t maxBytes, FinalLink link) {
  // O_NONBLOCK: opening a named pipe must not wait for a writer; it is
  // refused just below. It changes nothing for a regular file.
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (link == FinalLink::Refuse) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    if (errno == ELOOP && link == FinalLink::Refuse) return Fail("open", path, "a link, which is not followed");
    return Fail("open", path, std::strerror(errno));
  }
  auto size = CheckOpened(fd, path, maxBytes);
  if (!size) {
    ::close(fd);
    return std::unexpected(size.error());
  }
  return OpenedFile(fd, *size);
}

perror::Result<Bytes> ReadRegularFile(const Path& path, uint64_t maxBytes, FinalLink link) {
  auto file = OpenRegularFile(path, maxBytes, link);
  if (!file) return std::unexpected(file.error());
  return ReadOpenedRegularFile(file->fd(), path, maxBytes);
}

namespace {

// Reads up to `want` bytes; with `whole`, more than that fails as too large.
perror::Result<Bytes> ReadUpTo(int fd, const Path& path, uint64_t want, uint64_t reserve, bool whole) {
  Bytes out;
  out.reserve(static_cast<size_t>(std::min(reserve, want)));
  uint8_t buf[64 * 1024];
  while (whole || out.size() < want) {
    const size_t ask = whole ? sizeof buf : static_cast<size_t>(std::min<uint64_t>(sizeof buf, want - out.size()));
    const ssize_t n = ::read(fd, buf, ask);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("read", path, std::strerror(errno));
    }
    if (n == 0) break;
    // A file that grows while it is read is held to the limit as well.
    if (out.size() + static_cast<size_t>(n) > want) return Fail("read", path, TooLarge(want));
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

}  // namespace

perror::Result<Bytes> ReadRegularPart(const Path& path, uint64_t offset, uint64_t maxBytes, FinalLink link) {
  auto file = OpenRegularFile(path, UINT64_MAX, link);
  if (!file) return std::unexpected(file.error());
  if (offset >= file->size()) return Bytes{};
  if (::lseek(file->fd(), static_cast<off_t>(offset), SEEK_SET) < 0) return Fail("seek", path, std::strerror(errno));
  return ReadUpTo(file->fd(), path, maxBytes, file->size() - offset, false);
}

perror::Result<Bytes> ReadOpenedRegularFile(int fd, const Path& path, uint64_t maxBytes) {
  auto size = CheckOpened(fd, path, maxBytes);
  if (!size) return std::unexpected(size.error());
  return ReadUpTo(fd, path, maxBytes, *size, true);
}

}  // namespace bd::files
