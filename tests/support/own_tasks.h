#pragma once

#include <vector>

#include "internal/logger/logger.h"
#include "internal/tasks/tasks.h"

namespace bd::tasks::testing {

// The tasks that a test makes for their records, while the operation under
// test reports elsewhere (to a Watcher, or to nobody): when it goes, it ends
// those still running, so that their watcher threads end with the test
// instead of waiting for the task's time-out.
class OwnTasks {
 public:
  OwnTasks() = default;
  ~OwnTasks() { EndAll(); }
  OwnTasks(const OwnTasks&) = delete;
  OwnTasks& operator=(const OwnTasks&) = delete;

  perror::Result<TaskPtr> New(const logger::Context& ctx) {
    auto task = CreateTask(ctx);
    if (task) tasks_.push_back(*task);
    return task;
  }

  void EndAll() {
    for (const TaskPtr& task : tasks_) {
      if (task->Snapshot().Finished == 0) task->Channel()->Send({"error", "the test is over", 0, nullptr, 100});
    }
    tasks_.clear();
  }

 private:
  std::vector<TaskPtr> tasks_;
};

}  // namespace bd::tasks::testing
