#include "internal/logger/rotating_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "internal/logger/gzip.h"

namespace bd::logger {
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

RotatingFile::RotatingFile(RotatingFileOptions options) : opt_(std::move(options)) {
  if (opt_.max_size == 0) opt_.max_size = 25ull * 1024 * 1024;
  stem_ = opt_.path.stem().string();
  ext_ = opt_.path.extension().string();
}

RotatingFile::~RotatingFile() { Close(); }

Clock::time_point RotatingFile::Now() const { return opt_.now ? opt_.now() : Clock::now(); }

std::string RotatingFile::BackupName(std::string_view stem, std::string_view ext, Clock::time_point t) {
  using namespace std::chrono;
  auto secs = floor<seconds>(t);
  int ms = static_cast<int>(duration_cast<milliseconds>(t - secs).count());
  std::time_t tt = Clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return fmt::format("{}-{:04d}-{:02d}-{:02d}T{:02d}-{:02d}-{:02d}.{:03d}{}", stem, tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms, ext);
}

std::optional<Clock::time_point> RotatingFile::BackupTime(std::string_view name, std::string_view stem,
                                                          std::string_view ext) {
  if (name.size() < stem.size() + 1 || name.substr(0, stem.size()) != stem || name[stem.size()] != '-') {
    return std::nullopt;
  }
  name.remove_prefix(stem.size() + 1);
  if (name.ends_with(".gz")) name.remove_suffix(3);
  if (!name.ends_with(ext)) return std::nullopt;
  name.remove_suffix(ext.size());
  // 2006-01-02T15-04-05.000
  static constexpr std::string_view kShape = "dddd-dd-ddTdd-dd-dd.ddd";
  if (name.size() != kShape.size()) return std::nullopt;
  for (size_t i = 0; i < kShape.size(); ++i) {
    bool digit = name[i] >= '0' && name[i] <= '9';
    if (kShape[i] == 'd' ? !digit : name[i] != kShape[i]) return std::nullopt;
  }
  auto num = [&](size_t at, size_t len) {
    int v = 0;
    for (size_t i = at; i < at + len; ++i) v = v * 10 + (name[i] - '0');
    return v;
  };
  std::tm tm{};
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(5, 2) - 1;
  tm.tm_mday = num(8, 2);
  tm.tm_hour = num(11, 2);
  tm.tm_min = num(14, 2);
  tm.tm_sec = num(17, 2);
  if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 60) {
    return std::nullopt;
  }
  std::time_t tt = timegm(&tm);
  return Clock::from_time_t(tt) + std::chrono::milliseconds(num(20, 3));
}

bool RotatingFile::OpenFd() {
  fd_ = ::open(opt_.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return false;
  struct stat st {};
  size_ = ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return true;
}

// Renames the current file to its rotated name. The rename never replaces a
// file: on a clash (two rotations within a millisecond) the time in the name
// is moved on by a millisecond.
bool RotatingFile::RenameToBackupLocked() {
  const fs::path dir = opt_.path.parent_path();
  auto t = Now();
  for (int attempt = 0; attempt < 1000; ++attempt, t += std::chrono::milliseconds(1)) {
    fs::path target = dir / BackupName(stem_, ext_, t);
    fs::path gz = target;
    gz += ".gz";
    std::error_code ec;
    if (fs::exists(target, ec) || fs::exists(gz, ec)) continue;
    if (::renameat2(AT_FDCWD, opt_.path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) continue;
    if (errno == EINVAL || errno == ENOSYS) {
      // The file system cannot refuse to replace; the name was checked free.
      return std::rename(opt_.path.c_str(), target.c_str()) == 0;
    }
    return false;
  }
  return false;
}

namespace {

// How much of `text` (whole lines) may go into a file that holds `size`
// bytes without passing `max`: all of it, the longest run of whole lines
// that fits, or 0 when not even the first line fits.
size_t Fitting(std::string_view text, uint64_t size, uint64_t max) {
  if (size + text.size() <= max) return text.size();
  if (size >= max) return 0;
  const size_t room = static_cast<size_t>(max - size);
  const size_t end = text.rfind('\n', room - 1);
  return end == std::string_view::npos ? 0 : end + 1;
}

}  // namespace

bool RotatingFile::Write(std::string_view text) {
  bool mill = false;
  bool ok = true;
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    if (fd_ < 0) {
      // First block: prune what an earlier run left, like after a rotation.
      mill = true;
      if (!OpenFd()) return false;
    }
    while (ok && !text.empty()) {
      size_t take = Fitting(text, size_, opt_.max_size);
      if (take == 0 && size_ > 0) {
        ::close(fd_);
        fd_ = -1;
        // When the rename fails the old file is opened again and the lines
        // are appended to it rather than lost; the next block tries again.
        const bool rotated = RenameToBackupLocked();
        mill = mill || rotated;
        if (!OpenFd()) return false;
        if (rotated || size_ == 0) continue;
        take = text.size();
      }
      if (take == 0) {
        // A line longer than the limit, alone in a fresh file.
        const size_t end = text.find('\n');
        take = end == std::string_view::npos ? text.size() : end + 1;
      }
      size_t off = 0;
      while (off < take) {
        ssize_t w = ::write(fd_, text.data() + off, take - off);
        if (w < 0) {
          if (errno == EINTR) continue;
          ok = false;
          break;
        }
        off += static_cast<size_t>(w);
      }
      size_ += off;
      text.remove_prefix(take);
    }
  }
  if (mill) Mill();
  return ok;
}

void RotatingFile::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::lock_guard wait(mill_mu_);
}

void RotatingFile::Mill() {
  std::lock_guard lock(mill_mu_);
  struct Old {
    fs::path path;
    std::string name;
    Clock::time_point t;
  };
  std::vector<Old> files;
  std::error_code ec;
  const fs::path dir = opt_.path.parent_path().empty() ? fs::path(".") : opt_.path.parent_path();
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (!it->is_regular_file(fec)) continue;
    std::string name = it->path().filename().string();
    auto t = BackupTime(name, stem_, ext_);
    if (t) files.push_back({it->path(), name, *t});
  }
  // Newest first; by name within one time.
  std::sort(files.begin(), files.end(), [](const Old& a, const Old& b) {
    return a.t != b.t ? a.t > b.t : a.name > b.name;
  });

  std::vector<Old> keep;
  std::set<std::string> kept_names;  // a file and its ".gz" count once
  const auto cutoff = Now() - std::chrono::hours(24) * opt_.max_age_days;
  for (auto& f : files) {
    std::string plain = f.name.ends_with(".gz") ? f.name.substr(0, f.name.size() - 3) : f.name;
    bool too_many = false;
    if (opt_.max_backups > 0) {
      kept_names.insert(plain);
      too_many = kept_names.size() > static_cast<size_t>(opt_.max_backups);
    }
    bool too_old = opt_.max_age_days > 0 && f.t < cutoff;
    if (too_many || too_old) {
      fs::remove(f.path, ec);
    } else {
      keep.push_back(std::move(f));
    }
  }

  if (!opt_.compress) return;
  for (const auto& f : keep) {
    if (f.name.ends_with(".gz")) continue;
    fs::path gz = f.path;
    gz += ".gz";
    if (GzipFile(f.path, gz)) fs::remove(f.path, ec);
  }
}

}  // namespace bd::logger
