#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "internal/logger/logger.h"

namespace bd::testnet {

// Starts logging into a fresh folder for the life of the object and keeps
// every line of "main.log" (through its console copy), so that a test can
// look at what was logged.
class LogCapture {
 public:
  LogCapture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "bd-log-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data()) ? tmpl : "";
    logger::Options opts;
    auto lines = lines_;
    opts.console = [lines](std::string_view line) {
      std::lock_guard lock(lines->mu);
      lines->text += line;
    };
    EXPECT_TRUE(logger::Init(dir_, true, opts).has_value());
  }
  ~LogCapture() {
    logger::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged so far, line ends included (the lines that wait in
  // the logger's buffer written out first).
  std::string Text() const {
    logger::Flush();
    std::lock_guard lock(lines_->mu);
    return lines_->text;
  }

 private:
  struct Lines {
    std::mutex mu;
    std::string text;
  };
  std::string dir_;
  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
};

}  // namespace bd::testnet
