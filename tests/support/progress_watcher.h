#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "internal/tasks/progress.h"

namespace bd::tasks::testing {

// Takes a task's progress messages, as its watcher thread does, so that an
// operation that reports progress never waits on a full queue.
class Watcher {
 public:
  Watcher() : thread_([this] { Loop(); }) {}
  ~Watcher() { Stop(); }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  tasks::ProgressChannel channel = std::make_shared<tasks::ProgressQueue>();

  // Stops reading and returns every message taken.
  std::vector<tasks::ProgressBatch> Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    while (auto b = channel->Receive(std::chrono::milliseconds(0))) got_.push_back(std::move(*b));
    return got_;
  }

 private:
  void Loop() {
    while (!stop_) {
      if (auto b = channel->Receive(std::chrono::milliseconds(5))) got_.push_back(std::move(*b));
    }
  }
  std::atomic<bool> stop_{false};
  std::vector<tasks::ProgressBatch> got_;
  std::thread thread_;
};

}  // namespace bd::tasks::testing
