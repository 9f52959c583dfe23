/*
 * Keeps the tasks by id and runs one watcher thread for each. CreateTask registers a task, starts
 * WaitChannel on it and then sweeps out old finished tasks. The watcher folds messages from the
 * task's queue into its record until one ends the task or the queue stays silent too long. The
 * registry's lock guards the map, and the task's own lock guards the record while the watcher
 * changes it.
 */
#include <map>
#include <shared_mutex>
#include <system_error>
#include <vector>

#include "internal/config/constants.h"
#include "internal/tasks/clock.h"
#include "internal/tasks/fold.h"
#include "internal/tasks/tasks.h"
#include "internal/tasks/threads.h"
#include "internal/utils/utils.h"

namespace bd::tasks {

namespace {

// The lock covers the map only; each task guards its own fields. Never
// destroyed, so that threads still running at exit find it intact.
struct Registry {
  std::shared_mutex mu;
  std::map<std::string, TaskPtr> tasks;
};
Registry& Tasks() {
  static auto* registry = new Registry;
  return *registry;
}

}  // namespace

void InitTasks() {
  {
    std::unique_lock lock(Tasks().mu);
    // Only the map is emptied: a watcher still running holds its own pointer and goes on, but
    // GetTask no longer finds its task.
    Tasks().tasks.clear();
  }
  logger::L(logger::Context{}).Debug("Tasks initialized");
}

perror::Result<TaskPtr> CreateTask(const logger::Context& ctx) {
  auto id = utils::GenerateUUID();
  if (!id) return std::unexpected(id.error());

  TaskPtr task(new Task());
  task->id_ = *id;
  task->channel_ = std::make_shared<ProgressQueue>();
  task->rec_.Id = *id;
  task->rec_.Status = "running";
  task->rec_.Started = UnixNow();

  {
    // Registered before the watcher starts, so a failed start has to take the entry out again
    // below.
    std::unique_lock lock(Tasks().mu);
    Tasks().tasks[*id] = task;
  }
  logger::L(ctx).Debugf("Created task %s", *id);

  try {
    // The thread captures copies of the context and the pointer, so it depends neither on this
    // call's locals nor on the map entry.
    StartThread([ctx, task] { WaitChannel(ctx, task); });
  } catch (const std::system_error& e) {
    {
      std::unique_lock lock(Tasks().mu);
      Tasks().tasks.erase(*id);
    }
    // With no watcher to read, a sender would wait on a full slot; closing makes Send return false
    // instead.
    task->channel_->Close();
    logger::L(ctx).Errorf("Failed to start the watcher of task %s: %s", *id, e.what());
    return perror::Fail(perror::ERROR_INTERNAL, std::string("Failed to start task: ") + e.what());
  }

  CompletedTaskCollector();
  return task;
}

perror::Result<TaskPtr> GetTask(const std::string& id) {
  std::shared_lock lock(Tasks().mu);
  auto it = Tasks().tasks.find(id);
  if (it == Tasks().tasks.end()) return perror::Fail(perror::ERROR_TASK_NOT_FOUND, "Task does not exist");
  return it->second;
}

void WaitChannel(const logger::Context& ctx, TaskPtr task) {
  const auto& log = logger::L(ctx);
  FoldState state;
  for (;;) {
    // Each pass starts a new time-out, so it limits the silence between messages and not the
    // task's whole run.
    auto batch = task->channel_->Receive(TaskTimeout());
    if (!batch) {
      log.Debugf("Task %s timed out", task->id_);
    } else if (batch->Status == "error") {
      log.Debugf("Task %s error. code %d", task->id_, batch->Code);
    }
    const int64_t now = UnixNow();
    std::lock_guard lock(task->mu_);
    bool ended = true;
    if (batch) {
      ended = Fold(task->rec_, state, task->total_iterations_, *batch, now);
    } else {
      MarkFailed(task->rec_, perror::ERROR_TASK_TIMEOUT, "Task timed out", std::nullopt, now);
    }
    if (ended) {
      // Closed under the task's lock: whoever sees the task ended also finds
      // its queue closed, so no later message is taken and then lost.
      task->channel_->Close();
      return;
    }
  }
}

void CompletedTaskCollector() {
  const int64_t now = UnixNow();
  const auto& log = logger::L(logger::Context{});
  std::vector<TaskPtr> dropped;
  {
    std::unique_lock lock(Tasks().mu);
    for (auto it = Tasks().tasks.begin(); it != Tasks().tasks.end();) {
      const int64_t finished = it->second->Snapshot().Finished;
      // Finished is 0 while a task runs, which keeps it from being swept. A task whose age equals
      // the lifetime exactly stays until a later sweep.
      if (finished != 0 && now - finished > config::COMPLETED_TASK_LIFETIME) {
        log.Debugf("Cleaning task %s", it->first);
        // The pointer is saved before the erase, so the task outlives its map entry until
        // DropUndelivered has run.
        dropped.push_back(it->second);
        it = Tasks().tasks.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Outside the registry's lock: a hook may look at tasks.
  for (const auto& t : dropped) t->DropUndelivered();
}

}  // namespace bd::tasks
