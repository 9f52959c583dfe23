/*
 * Runs a callback on a thread of its own, with a wait that doubles as the stop check.
 */
#include "internal/monitor/periodic.h"

namespace bd::monitor {

void Periodic::Start(std::chrono::milliseconds period, std::function<void()> pass) {
  if (thread_.joinable()) return;
  {
    std::lock_guard lock(mu_);
    stopping_ = false;
  }
  thread_ = std::thread([this, period, pass = std::move(pass)] {
    std::unique_lock lock(mu_);
    while (!wake_.wait_for(lock, period, [this] { return stopping_; })) {
      // Unlocked for the pass, so that Stop can set the flag meanwhile; the next wait_for tests it
      // before waiting.
      lock.unlock();
      pass();
      lock.lock();
    }
  });
}

void Periodic::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace bd::monitor
