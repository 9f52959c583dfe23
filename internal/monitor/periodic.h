#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// A background loop that runs one pass every period until it is stopped;
// Stop wakes it at once and joins it, so that a test or the program can end
// it cleanly. A pass that is running is finished first.
namespace bd::monitor {

class Periodic {
 public:
  Periodic() = default;
  ~Periodic() { Stop(); }
  Periodic(const Periodic&) = delete;
  Periodic& operator=(const Periodic&) = delete;

  // Starts the loop (once; a running loop is left as it is).
  void Start(std::chrono::milliseconds period, std::function<void()> pass);
  // Idempotent.
  void Stop();
  bool Running() const { return thread_.joinable(); }

 private:
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace bd::monitor
