#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/logger/logger.h"
#include "internal/perror/perror.h"
#include "internal/tasks/progress.h"

// The process-wide registry of long operations started by the local API.
// Each task has a progress queue and a watcher thread that folds the
// operation's messages into the task record.
namespace bd::tasks {

// A task body.
class Runnable {
 public:
  virtual ~Runnable() = default;
  virtual void Run(const logger::Context& ctx) = 0;
};

// A consistent copy of a task's fields, as the polling route returns it.
struct TaskRecord {
  std::string Id;
  std::string Status;
  double Progress = 0;
  int64_t Started = 0;
  int64_t Finished = 0;
  std::string Message;
  nlohmann::ordered_json Data;

  // {"id","status","progress","started","finished","message","data"}
  nlohmann::ordered_json Json() const;
};

class Task {
 public:
  const std::string& Id() const { return id_; }
  // The queue that the task body and the server client post progress to.
  ProgressChannel Channel() const { return channel_; }

  TaskRecord Snapshot() const;
  // The polling route's look: the record and, once the task has finished,
  // the delivery hook with true, called after the record was taken.
  TaskRecord Deliver();
  // Called once: with true when the polling route has handed out the
  // task's finished record (its result reached the caller), with false when
  // the task is dropped before that. The hook must not block: it runs on
  // the polling request's thread or the collector's.
  void OnDelivered(std::function<void(bool delivered)> hook);
  // The hook with false, unless it was called (the collector's drop).
  void DropUndelivered();
  void SetTotalIterations(int64_t total);
  int64_t TotalIterations() const;
  // Set directly by the operations that restart their own progress. A task
  // that has ended keeps its record: these then change nothing.
  void SetProgress(double progress);
  void SetMessage(std::string message);
  // Ends the task as failed: "error", "Error Occured", the coded error as
  // data, progress 100, finished now.
  void SetError(int64_t code, std::string errorText, std::optional<std::vector<std::string>> details);

  // Starts body->Run(ctx) on a thread of its own and returns at once. The
  // thread shares ownership of the body. Should the thread fail to start, or
  // the body throw, the task ends with an ERROR_INTERNAL error instead of
  // waiting for its time-out or ending the process.
  void Run(const logger::Context& ctx, std::shared_ptr<Runnable> body,
           std::source_location where = std::source_location::current());

 private:
  friend perror::Result<std::shared_ptr<Task>> CreateTask(const logger::Context&);
  friend void WaitChannel(const logger::Context&, std::shared_ptr<Task>);
  Task() = default;

  std::string id_;
  ProgressChannel channel_;
  // Guards rec_ and total_iterations_: the watcher, the body and the
  // polling call all reach them.
  mutable std::mutex mu_;
  TaskRecord rec_;
  int64_t total_iterations_ = 25;
  std::function<void(bool)> onDelivered_;
};

using TaskPtr = std::shared_ptr<Task>;

// Knobs that tests turn: the silence after which a task times out, and the
// clock of the Started/Finished times and of the collector. A watcher takes
// the time-out anew at each wait.
struct Timing {
  std::chrono::steady_clock::duration timeout = std::chrono::seconds(600);
  std::function<int64_t()> unix_now;  // seconds; the real clock when null
};
void SetTimingForTest(Timing timing);

// Makes the empty registry (logs "Tasks initialized").
void InitTasks();
// Creates and registers a task, starts its watcher and removes the tasks that
// finished more than COMPLETED_TASK_LIFETIME seconds ago. Fails with
// ERROR_GENERATE_RANDOM when no id can be drawn from the secure source, and
// with ERROR_INTERNAL when the watcher thread cannot be started.
perror::Result<TaskPtr> CreateTask(const logger::Context& ctx);
// ERROR_TASK_NOT_FOUND "Task does not exist" for an unknown id.
perror::Result<TaskPtr> GetTask(const std::string& id);
// The watcher loop (run by CreateTask on a thread of its own). It closes the
// task's queue when it ends, so that later senders return at once.
void WaitChannel(const logger::Context& ctx, TaskPtr task);
void CompletedTaskCollector();

// Waits at most `bound` until no thread of a task (its body, its watcher) is
// running, and returns how many still are (0: the tasks are idle). Once it
// returns 0, every such thread has ended, destructors included. For the end
// of a process or a test; not to be called from a task's own thread, which
// would wait for itself.
size_t WaitIdle(std::chrono::milliseconds bound);

}  // namespace bd::tasks
