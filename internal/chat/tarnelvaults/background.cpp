#include <mutex>
#include <thread>
#include <vector>

#include "internal/chat/tarnelvaults/tarnelvaults.h"

namespace bd::chat::tarnelvaults {

namespace {

std::mutex threadsMu;

// Never destroyed: a thread still listed when the process ends must not
// end it (a joinable std::thread's destructor would).
std::vector<std::thread>& Threads() {
  static auto* threads = new std::vector<std::thread>();
  return *threads;
}

}  // namespace

void StartBackground(std::function<void()> fn) {
  std::lock_guard lock(threadsMu);
  Threads().emplace_back(std::move(fn));
}

void JoinBackground() {
  // A thread may start another (a health check its repair): take turns
  // until none is left.
  for (;;) {
    std::vector<std::thread> running;
    {
      std::lock_guard lock(threadsMu);
      running.swap(Threads());
    }
    if (running.empty()) return;
    for (auto& t : running) t.join();
  }
}

}  // namespace bd::chat::tarnelvaults
