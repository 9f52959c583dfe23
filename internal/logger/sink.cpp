/*
 * Turns log entries into text lines, gathers them in memory and hands them in blocks to two
 * rotating files and, if asked for, the console. Write appends to a pair of buffers under buf_mu_;
 * Flush swaps these with a second pair under write_mu_ and does the slow output from there, so
 * callers can keep appending meanwhile. Write calls Flush itself for urgent lines or a full
 * buffer, and otherwise leaves it to the flusher thread. Close stops that thread before the last
 * flush and then closes the files.
 */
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
  if (opt_.flush_interval <= std::chrono::milliseconds::zero()) opt_.flush_interval = std::chrono::milliseconds(100);
  // A limit of 0 would make the size test in Write true for every line, and so end buffering.
  if (opt_.buffer_bytes == 0) opt_.buffer_bytes = 64 * 1024;
  // Started last, because the thread reads the defaults filled in above.
  flusher_ = std::thread([this] { FlushLoop(); });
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
  std::string simple;
  if (level >= Level::Info) {
    const std::string simple_stamp = SimpleTimeStamp(now);
    simple = EncodeLine(
        {.stamp = simple_stamp, .level = level_name, .caller = std::nullopt, .context = context, .message = message});
  }
  bool now_out = level >= Level::Info;
  {
    std::lock_guard lock(buf_mu_);
    const bool was_empty = main_buf_.empty();
    main_buf_ += line;
    simple_buf_ += simple;
    now_out = now_out || main_buf_.size() >= opt_.buffer_bytes;
    // Only the line that fills an empty buffer wakes the flusher; later ones ride on the interval
    // already running.
    if (!now_out && was_empty) wake_.notify_one();
  }
  if (now_out) Flush();
}

void Sink::Flush() {
  // The lock order is write_mu_, then buf_mu_, which is held just for the swaps.
  std::lock_guard out(write_mu_);
  {
    std::lock_guard lock(buf_mu_);
    main_out_.swap(main_buf_);
    simple_out_.swap(simple_buf_);
  }
  if (!main_out_.empty()) {
    main_.Write(main_out_);
    if (console_) {
      if (opt_.console) {
        opt_.console(main_out_);
      } else {
        WriteStdout(main_out_);
      }
    }
  }
  if (!simple_out_.empty()) simple_.Write(simple_out_);
  // Cleared, not released: the next block reuses the room.
  main_out_.clear();
  simple_out_.clear();
}

void Sink::FlushLoop() {
  std::unique_lock lock(buf_mu_);
  while (!stop_) {
    wake_.wait(lock, [this] { return stop_ || !main_buf_.empty(); });
    if (stop_) break;
    // The first waiting line has come in: it goes out within the interval,
    // together with whatever follows it meanwhile.
    wake_.wait_for(lock, opt_.flush_interval, [this] { return stop_; });
    // Flush locks buf_mu_ itself, so holding it here would deadlock.
    lock.unlock();
    Flush();
    lock.lock();
  }
}

void Sink::Close() {
  {
    std::lock_guard lock(buf_mu_);
    // Set under buf_mu_, or the flusher could test stop_, miss the notification and sleep on.
    stop_ = true;
  }
  wake_.notify_all();
  if (flusher_.joinable() && flusher_.get_id() != std::this_thread::get_id()) flusher_.join();
  closed_.store(true, std::memory_order_release);
  Flush();
  main_.Close();
  simple_.Close();
}

}  // namespace bd::logger
