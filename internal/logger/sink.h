#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/logger/logger.h"
#include "internal/logger/rotating_file.h"

// The destinations of the process-wide logger, made by Init: "main.log"
// (debug and up, with the caller), the console copy of the same line (debug
// and up, when asked for) and "simple.log" (info and up, no caller).
//
// A line is built at once and buffered; the buffers are written out in one
// block per destination at every line of level info and above, when they
// hold Options::buffer_bytes, by Flush and by a flusher thread at the
// latest Options::flush_interval after a line came in. A debug line thus
// costs no system call of its own, and a line that matters (info and up) is
// on its way to the files before its level operation returns.
namespace bd::logger {

class Sink {
 public:
  Sink(const std::filesystem::path& root, bool need_console, Options options);
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Builds the lines of one entry and buffers them for their destinations.
  void Write(Level level, const std::source_location& caller, const std::vector<std::string>& fields,
             std::string_view message);
  // Writes out everything buffered so far.
  void Flush();
  // Writes out what is buffered and closes both files; later writes go
  // nowhere.
  void Close();

 private:
  void FlushLoop();

  Options opt_;
  bool console_;
  std::atomic<bool> closed_{false};
  RotatingFile main_;
  RotatingFile simple_;

  std::mutex buf_mu_;  // guards the two buffers and stop_
  std::condition_variable wake_;
  std::string main_buf_;    // lines of "main.log" and the console
  std::string simple_buf_;  // lines of "simple.log"
  bool stop_ = false;

  // Held from taking the buffers to the end of their writes, so that blocks
  // reach every destination in the order they were taken.
  std::mutex write_mu_;
  std::string main_out_, simple_out_;  // guarded by write_mu_

  std::thread flusher_;
};

}  // namespace bd::logger
