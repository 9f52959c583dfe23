#include "internal/files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

bool IsTooLarge(const perror::Error& e) {
  // The reason of the text "<operation> <path>: <reason>" that TooLarge made.
  const std::string text = e.Text();
  const size_t at = text.rfind(": " + std::string(kTooLarge));
  if (at == std::string::npos || e.IsProgramError()) return false;
  const std::string_view rest = std::string_view(text).substr(at + 2 + kTooLarge.size());
  const size_t digits = rest.find_first_not_of("0123456789");
  return digits > 0 && digits != std::string_view::npos && rest.substr(digits) == " bytes";
}

perror::Result<Bytes> ReadRegularFile(const Path& path, uint64_t maxBytes) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused
  // just below. It changes nothing for a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Fail("open", path, std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  return ReadOpenedRegularFile(fd, path, maxBytes);
}

perror::Result<Bytes> ReadOpenedRegularFile(int fd, const Path& path, uint64_t maxBytes) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Fail("stat", path, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return Fail("read", path, "not a regular file");
  if (static_cast<uint64_t>(st.st_size) > maxBytes) return Fail("read", path, TooLarge(maxBytes));

  Bytes out;
  out.reserve(static_cast<size_t>(st.st_size));
  uint8_t buf[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("read", path, std::strerror(errno));
    }
    if (n == 0) break;
    // A file that grows while it is read is held to the limit as well.
    if (out.size() + static_cast<size_t>(n) > maxBytes) return Fail("read", path, TooLarge(maxBytes));
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

}  // namespace bd::files
