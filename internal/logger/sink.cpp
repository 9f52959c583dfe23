#include "internal/logger/sink.h"

#include <unistd.h>

#include <cerrno>

#include "internal/logger/encoder.h"

namespace bd::logger {
namespace {

RotatingFileOptions FileOptions(const std::filesystem::path& path, bool compress, const Options& o) {
  RotatingFileOptions r;
  r.path = path;
  r.max_size = o.max_size_bytes;
  r.max_backups = o.max_backups;
  r.max_age_days = o.max_age_days;
  r.compress = compress;
  r.now = o.now;
  return r;
}

void WriteStdout(std::string_view line) {
  size_t off = 0;
  while (off < line.size()) {
    ssize_t w = ::write(STDOUT_FILENO, line.data() + off, line.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    off += static_cast<size_t>(w);
  }
}

}  // namespace

Sink::Sink(const std::filesystem::path& root, bool need_console, Options options)
    : opt_(std::move(options)),
      console_(need_console),
      main_(FileOptions(root / "main.log", true, opt_)),
      simple_(FileOptions(root / "simple.log", false, opt_)) {
  if (!opt_.now) opt_.now = [] { return std::chrono::system_clock::now(); };
}

Sink::~Sink() { Close(); }

void Sink::Write(Level level, const std::source_location& caller, const std::vector<std::string>& fields,
                 std::string_view message) {
  if (closed_.load(std::memory_order_acquire)) return;
  const auto now = opt_.now();
  const std::string context = JoinContext(fields);
  const std::string_view level_name = LevelName(level);

  const std::string stamp = TimeStamp(now);
  const std::string where = ShortCaller(caller.file_name(), caller.line());
  const std::string line =
      EncodeLine({.stamp = stamp, .level = level_name, .caller = where, .context = context, .message = message});
  main_.Write(line);
  if (console_) {
    std::lock_guard lock(console_mu_);
    if (opt_.console) {
      opt_.console(line);
    } else {
      WriteStdout(line);
    }
  }
  if (level >= Level::Info) {
    const std::string simple_stamp = SimpleTimeStamp(now);
    simple_.Write(EncodeLine(
        {.stamp = simple_stamp, .level = level_name, .caller = std::nullopt, .context = context, .message = message}));
  }
}

void Sink::Close() {
  closed_.store(true, std::memory_order_release);
  main_.Close();
  simple_.Close();
}

}  // namespace bd::logger
