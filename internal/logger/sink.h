#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "internal/logger/logger.h"
#include "internal/logger/rotating_file.h"

// The destinations of the process-wide logger, made by Init: "main.log"
// (debug and up, with the caller), the console copy of the same line (debug
// and up, when asked for) and "simple.log" (info and up, no caller).
namespace bd::logger {

class Sink {
 public:
  Sink(const std::filesystem::path& root, bool need_console, Options options);
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Builds the lines of one entry and writes each to its destinations.
  void Write(Level level, const std::source_location& caller, const std::vector<std::string>& fields,
             std::string_view message);
  // Closes both files; later writes go nowhere.
  void Close();

 private:
  Options opt_;
  bool console_;
  std::mutex console_mu_;
  std::atomic<bool> closed_{false};
  RotatingFile main_;
  RotatingFile simple_;
};

}  // namespace bd::logger
