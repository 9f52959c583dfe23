#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// A log file rotated by size. When a write would make the file exceed the
// limit, the file is renamed to "<stem>-<UTC time>.<ext>" (the time as
// "2006-01-02T15-04-05.000") and a new one is started; then the rotated files
// are pruned (at most max_backups, none older than max_age_days by the time
// in their names) and, with `compress`, gzip-compressed to "....<ext>.gz"
// (the compressed file complete before the plain one is removed).
//
// One mutex serialises writes and rotation; each Write takes one or more
// whole lines and writes them in as few write calls as the size limit
// allows (a block is cut between lines where a rotation falls). Pruning and compression run in the writing thread after
// the mutex is released, so other threads keep logging meanwhile; they are
// finished when the Write that rotated returns.
namespace bd::logger {

struct RotatingFileOptions {
  std::filesystem::path path;             // e.g. root/"main.log"
  uint64_t max_size = 25ull * 1024 * 1024;  // 0: 25 MiB
  int max_backups = 5;                    // 0: no limit by count
  int max_age_days = 30;                  // 0: no limit by age
  bool compress = false;
  std::function<std::chrono::system_clock::time_point()> now;  // null: system clock
};

class RotatingFile {
 public:
  explicit RotatingFile(RotatingFileOptions options);
  ~RotatingFile();
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Appends `text`, whole lines ending in LF (opening or creating the
  // file, mode 0600, on first use). False when it could not be written
  // whole; after Close, always false and nothing is touched.
  bool Write(std::string_view text);
  // Closes the file; later writes do nothing. Waits for a running pruning.
  void Close();

  // "main" + ".log" at t -> "main-2026-12-15T20-56-36.123.log" (UTC).
  static std::string BackupName(std::string_view stem, std::string_view ext,
                                std::chrono::system_clock::time_point t);
  // The time in a rotated file's name ("<stem>-<time><ext>" or with ".gz"
  // after it), or none for any other name.
  static std::optional<std::chrono::system_clock::time_point> BackupTime(std::string_view name,
                                                                         std::string_view stem,
                                                                         std::string_view ext);

 private:
  std::chrono::system_clock::time_point Now() const;
  bool OpenFd();
  bool RenameToBackupLocked();
  void Mill();

  RotatingFileOptions opt_;
  std::string stem_, ext_;

  std::mutex mu_;  // guards fd_, size_, closed_
  int fd_ = -1;
  uint64_t size_ = 0;
  bool closed_ = false;

  std::mutex mill_mu_;  // one pruning at a time
};

}  // namespace bd::logger
