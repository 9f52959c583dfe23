/*
 * Keeps one task's record behind a mutex and carries the outcome of its body to whoever waits for
 * it. Setters and readers hold the lock just long enough to touch the fields, and a delivery hook
 * is taken out under the lock but called after it is released. The body runs on its own thread. If
 * it throws, or the thread cannot start, Run does not touch the record but sends a final error
 * batch down the task's channel.
 */
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "internal/tasks/clock.h"
#include "internal/tasks/fold.h"
#include "internal/tasks/tasks.h"
#include "internal/tasks/threads.h"

namespace bd::tasks {

namespace {

// "folder/file.cpp" of a full source path, as the log line names a caller.
std::string CallerFile(const char* path) {
  // "/src/internal/tasks/task.cpp" gives "tasks/task.cpp"; a bare "task.cpp" has no folder and
  // comes back without a slash.
  const std::filesystem::path p(path);
  const std::string folder = p.parent_path().filename().string();
  return folder.empty() ? p.filename().string() : folder + "/" + p.filename().string();
}

ProgressBatch Failure(std::string message) {
  ProgressBatch batch;
  batch.Status = "error";
  batch.Message = std::move(message);
  batch.Code = perror::ERROR_INTERNAL;
  batch.Progress = 100;
  return batch;
}

}  // namespace

nlohmann::ordered_json TaskRecord::Json() const {
  nlohmann::ordered_json j;
  j["id"] = Id;
  j["status"] = Status;
  j["progress"] = Progress;
  j["started"] = Started;
  j["finished"] = Finished;
  j["message"] = Message;
  j["data"] = Data;
  return j;
}

TaskRecord Task::Snapshot() const {
  std::lock_guard lock(mu_);
  return rec_;
}

TaskRecord Task::Deliver() {
  std::function<void(bool)> hook;
  TaskRecord out;
  {
    std::lock_guard lock(mu_);
    out = rec_;
    // The exchange leaves the member empty, so when two polls, or a poll and a drop, meet on a
    // finished task, one of them gets the hook. While Finished is 0 the hook stays for a later
    // poll.
    if (rec_.Finished != 0) hook = std::exchange(onDelivered_, nullptr);
  }
  // The lock is released by now: a hook that calls back into this task would otherwise lock mu_
  // twice on one thread.
  if (hook) hook(true);
  return out;
}

void Task::OnDelivered(std::function<void(bool)> hook) {
  std::lock_guard lock(mu_);
  onDelivered_ = std::move(hook);
}

void Task::DropUndelivered() {
  std::function<void(bool)> hook;
  {
    std::lock_guard lock(mu_);
    hook = std::exchange(onDelivered_, nullptr);
  }
  if (hook) hook(false);
}

void Task::SetTotalIterations(int64_t total) {
  std::lock_guard lock(mu_);
  total_iterations_ = total;
}

int64_t Task::TotalIterations() const {
  std::lock_guard lock(mu_);
  return total_iterations_;
}

void Task::SetProgress(double progress) {
  std::lock_guard lock(mu_);
  if (rec_.Finished == 0) rec_.Progress = progress;
}

void Task::SetMessage(std::string message) {
  std::lock_guard lock(mu_);
  if (rec_.Finished == 0) rec_.Message = std::move(message);
}

void Task::SetError(int64_t code, std::string errorText, std::optional<std::vector<std::string>> details) {
  const int64_t now = UnixNow();
  std::lock_guard lock(mu_);
  MarkFailed(rec_, code, std::move(errorText), std::move(details), now);
}

void Task::Run(const logger::Context& ctx, std::shared_ptr<Runnable> body, std::source_location where) {
  const auto& log = logger::L(ctx);
  log.Debugf("Running task %s, %s:%d", id_, CallerFile(where.file_name()), where.line());
  // The failure goes through the queue so that the watcher ends the task the
  // way it ends any failed one.
  try {
    // The thread gets its own copies of the context, the channel handle and the id, not `this`, so
    // it does not need the Task to outlive it.
    StartThread([ctx, body = std::move(body), channel = channel_, id = id_] {
      try {
        body->Run(ctx);
      } catch (const std::exception& e) {
        logger::L(ctx).Errorf("Task %s failed: %s", id, e.what());
        channel->Send(Failure(std::string("Internal Error: ") + e.what()));
      } catch (...) {
        // What was thrown is no std::exception and has no text to pass on. Letting it leave the
        // thread function would call std::terminate.
        logger::L(ctx).Errorf("Task %s failed", id);
        channel->Send(Failure("Internal Error"));
      }
    });
  } catch (const std::system_error& e) {
    log.Errorf("Failed to start task %s: %s", id_, e.what());
    channel_->Send(Failure(std::string("Failed to start task: ") + e.what()));
  }
}

}  // namespace bd::tasks
