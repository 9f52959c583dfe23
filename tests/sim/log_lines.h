#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

// The program's log lines while the object lives (the files go into a
// folder of its own), so that the checker can look for a secret in them.
namespace bd::sim {

class LogLines {
 public:
  LogLines();
  ~LogLines();
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  // Whether the lines are caught at all.
  bool Catching() const { return catching_; }
  // The lines logged since the last call, waiting ones written out first.
  std::string Take();

 private:
  struct Buffer {
    std::mutex mu;
    std::string text;
  };
  std::filesystem::path dir_;
  bool catching_ = false;
  std::shared_ptr<Buffer> buffer_ = std::make_shared<Buffer>();
};

}  // namespace bd::sim
