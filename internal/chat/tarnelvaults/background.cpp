#include <mutex>
#include <thread>
#include <vector>

#include "internal/chat/tarnelvaults/tarnelvaults.h"

namespace bd::chat::tarnelvaults {

namespace {

std::mutex threadsMu;
std::vector<std::thread> threads;

}  // namespace

void StartBackground(std::function<void()> fn) {
  std::lock_guard lock(threadsMu);
  threads.emplace_back(std::move(fn));
}

void JoinBackground() {
  // A thread may start another (a health check its repair): take turns
  // until none is left.
  for (;;) {
    std::vector<std::thread> running;
    {
      std::lock_guard lock(threadsMu);
      running.swap(threads);
    }
    if (running.empty()) return;
    for (auto& t : running) t.join();
  }
}

}  // namespace bd::chat::tarnelvaults
