#include "internal/tasks/threads.h"

#include "internal/tasks/tasks.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace bd::tasks {

namespace {

struct Threads {
  std::mutex mu;
  std::condition_variable ended;
  uint64_t next = 0;
  std::map<uint64_t, std::thread> running;
  // Returned from their function; joining them waits only for their exit.
  std::vector<std::thread> finished;
};
// Never destroyed, so that a thread still running at exit finds it intact.
Threads& All() {
  static auto* threads = new Threads;
  return *threads;
}

void Join(std::vector<std::thread>& threads) {
  for (auto& t : threads) t.join();
}

}  // namespace

void StartThread(std::function<void()> fn) {
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(All().mu);
    const uint64_t id = All().next++;
    // Started under the lock: the thread finds its own entry when it ends.
    All().running.emplace(id, std::thread([id, fn = std::move(fn)]() mutable {
      {
        // What the function holds goes before the thread counts as ended:
        // its destructors may take locks that a joiner holds.
        auto own = std::move(fn);
        own();
      }
      std::lock_guard lock(All().mu);
      auto self = All().running.find(id);
      All().finished.push_back(std::move(self->second));
      All().running.erase(self);
      All().ended.notify_all();
    }));
    finished.swap(All().finished);
  }
  Join(finished);
}

size_t WaitIdle(std::chrono::milliseconds bound) {
  std::vector<std::thread> finished;
  size_t running = 0;
  {
    std::unique_lock lock(All().mu);
    All().ended.wait_for(lock, bound, [] { return All().running.empty(); });
    running = All().running.size();
    finished.swap(All().finished);
  }
  Join(finished);
  return running;
}

}  // namespace bd::tasks
