#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// A fake xdg-open first on PATH for the life of the object. Each call
// appends a line with the number of its arguments, one line per argument,
// and "inherited" or "closed" for descriptor kHeldFd.
namespace bd::uitest {

class FakeXdgOpen {
 public:
  static constexpr int kHeldFd = 7;

  FakeXdgOpen() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bd-open-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    log_ = dir_ / "calls.log";
    std::ofstream script(dir_ / "xdg-open");
    script << "#!/bin/sh\n"
           << "if [ -e /proc/self/fd/" << kHeldFd << " ]; then held=inherited; else held=closed; fi\n"
           << "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; echo \"$held\"; } >> '" << log_.string()
           << "'\n";
    script.close();
    std::filesystem::permissions(dir_ / "xdg-open", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  ~FakeXdgOpen() {
    setenv("PATH", old_path_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }

  // No xdg-open at all on PATH from now on.
  void Remove() { setenv("PATH", (dir_ / "empty").c_str(), 1); }

  // The lines of the calls once there are `lines` of them (or after 10 s).
  std::vector<std::string> WaitForLines(size_t lines) const {
    std::vector<std::string> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      got.clear();
      std::ifstream in(log_);
      for (std::string line; std::getline(in, line);) got.push_back(line);
      if (got.size() >= lines) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return got;
  }

 private:
  std::filesystem::path dir_;
  std::filesystem::path log_;
  std::string old_path_;
};

}  // namespace bd::uitest
