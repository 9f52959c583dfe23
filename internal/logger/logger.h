#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/printf.h>

#include "internal/perror/perror.h"

// Levelled logging into "main.log" (debug and up, with the caller, copied to
// standard output) and "simple.log" (info and up, without the caller), both
// in the root folder and rotated by size.
//
// Lines are written in blocks: they gather in a buffer that is written out
// at every line of level info and above, at least every flush_interval, when
// it holds buffer_bytes, by Flush, at exit (std::exit) and on a fatal error
// (core::ExitError). No line is dropped; every destination gets its lines in
// the order they were logged.
//
// All logging goes through L(ctx). A format given without arguments is
// written unchanged; with arguments it is formatted in the printf manner
// (%s takes std::string too). The caller's position is recorded with
// std::source_location; a routine that logs on behalf of its own caller takes
// that caller's std::source_location and hands it to ChangeDeep.
namespace bd::logger {

enum class Level { Debug = 0, Info = 1, Warn = 2, Error = 3 };

// A format text that remembers where it was written.
struct Fmt {
  template <class S>
  Fmt(const S& s, std::source_location where = std::source_location::current())
      : text(s), loc(where) {}
  std::string_view text;
  std::source_location loc;
};

class Sink;  // the process-wide destinations (defined in sink.h)

class Ilogger {
 public:
  Ilogger() = default;

  void Debug(Fmt msg) const { Write(Level::Debug, msg.loc, msg.text); }
  void Info(Fmt msg) const { Write(Level::Info, msg.loc, msg.text); }

  template <class... A>
  void Debugf(Fmt f, const A&... a) const { Log(Level::Debug, f, a...); }
  template <class... A>
  void Infof(Fmt f, const A&... a) const { Log(Level::Info, f, a...); }
  template <class... A>
  void Warnf(Fmt f, const A&... a) const { Log(Level::Warn, f, a...); }
  template <class... A>
  void Errorf(Fmt f, const A&... a) const { Log(Level::Error, f, a...); }

  // A handle whose lines carry one more text field (only the value is
  // printed; values are joined by ","). Its Ls is empty; a caller set by
  // ChangeDeep is kept.
  Ilogger With(std::string_view key, std::string_view value) const;
  // A copy of this handle (Ls included) whose lines name `caller` as their
  // source position instead of the direct caller of the level operation.
  Ilogger ChangeDeep(const std::source_location& caller) const;

  // The line separator "\r\n" that other parts use in their own text files;
  // set on the process-wide logger only.
  std::string Ls;

  // The values of the text fields added by With, in order.
  const std::vector<std::string>& Fields() const { return fields_; }

 private:
  friend class Sink;
  friend void InstallGlobal(std::shared_ptr<Sink>);

  template <class... A>
  void Log(Level level, const Fmt& f, const A&... a) const {
    if constexpr (sizeof...(A) == 0) {
      Write(level, f.loc, f.text);
    } else {
      if (!sink_) return;  // nothing to format for a handle that writes nowhere
      std::string text;
      try {
        text = fmt::sprintf(f.text, a...);
      } catch (...) {
        // A malformed format (or no memory): the format itself is the message.
        Write(level, f.loc, f.text);
        return;
      }
      Write(level, f.loc, text);
    }
  }
  // Builds the line and hands it to the destinations; never throws, and a
  // line that cannot be written is lost.
  void Write(Level level, const std::source_location& loc, std::string_view message) const noexcept;

  std::shared_ptr<Sink> sink_;
  std::vector<std::string> fields_;
  bool has_caller_override_ = false;
  std::source_location caller_override_;
};

// What an operation carries: the logger of its request, or none.
struct Context {
  std::shared_ptr<const Ilogger> logger;
};

// Options of the rotating files; tests shrink the size and fake the clock.
struct Options {
  // Rotate when a write would make the file exceed it (0: the default 25 MiB).
  // A single line longer than the limit is still written, alone in its file.
  uint64_t max_size_bytes = 25ull * 1024 * 1024;
  // Rotated files kept per base name (0: no limit by count).
  int max_backups = 5;
  // Rotated files older than this, by the time in their names, are removed
  // (0: no limit by age).
  int max_age_days = 30;
  // The clock of the time stamps, of the rotated names and of the pruning by
  // age (the system clock when null).
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };
  // Where the console copy goes when needConsole is true (standard output
  // when null). Called with one or more whole lines at a time, never
  // concurrently.
  std::function<void(std::string_view)> console;
  // The longest a buffered line waits before it is written.
  std::chrono::milliseconds flush_interval{100};
  // The buffer is written out as soon as it holds this many bytes.
  size_t buffer_bytes = 64 * 1024;
};

// Starts logging into rootPath: ERROR_DIRECTORY_NOT_EXIST when the folder is
// missing (nothing is created then), ERROR_FILESYSTEM for other failures of the
// folder or of "main.log". Creates an empty "main.log" (mode 0600) when there
// is none; "simple.log" is created by its first line. A second Init replaces
// the first one's logger.
perror::Result<> Init(const std::string& rootPath, bool needConsole);
perror::Result<> Init(const std::string& rootPath, bool needConsole, Options options);
// Stops logging (tests): the files are closed, L() returns the handle that
// writes nowhere again, and lines through handles made before go nowhere.
// References returned by L() earlier stay valid.
void Shutdown();
// Writes out every buffered line now (the program's exits call it).
void Flush();

// The context's logger, else the process-wide one (a handle that writes
// nowhere before Init; its Ls is "\r\n" too). The reference stays valid for
// the life of the process (or of the context's logger).
const Ilogger& L(const Context& ctx);
// A context whose logger is the process-wide one with the field "rqid" set to
// GenerateRequestID(prefix); `ctx` unchanged before Init.
Context SetContext(const Context& ctx, std::string_view prefix);
// prefix + "-" + 12 lowercase hex digits of 6 secure random bytes, or "???"
// when the random source fails.
std::string GenerateRequestID(std::string_view prefix);

// The two time stamps of the files, from a local time with milliseconds:
// "2006-01-02 15:04:05.000" and "Jan  2 15:04:05.000".
std::string TimeStamp(std::chrono::system_clock::time_point t);
std::string SimpleTimeStamp(std::chrono::system_clock::time_point t);

}  // namespace bd::logger
