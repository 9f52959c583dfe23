/*
 * Hands progress messages from an operation to its watcher through a single slot. One mutex guards
 * the slot and the closed flag, and one condition variable serves both senders and reader.
 */
#include "internal/tasks/progress.h"

namespace bd::tasks {

bool ProgressQueue::Send(ProgressBatch batch) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return !slot_ || closed_; });
  if (closed_) return false;
  slot_ = std::move(batch);
  // Wakes all, since waiting senders share the condition variable with the reader and a single
  // wake-up could reach the wrong one.
  cv_.notify_all();
  return true;
}

std::optional<ProgressBatch> ProgressQueue::Receive(std::chrono::steady_clock::duration timeout) {
  std::unique_lock lock(mu_);
  // None means that the time ran out or that the queue was closed, which empties the slot; Closed
  // tells the two apart.
  if (!cv_.wait_for(lock, timeout, [this] { return slot_ || closed_; }) || !slot_) return std::nullopt;
  std::optional<ProgressBatch> batch = std::move(slot_);
  slot_.reset();
  // Frees the slot for the next waiting sender.
  cv_.notify_all();
  return batch;
}

void ProgressQueue::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  // A message still pending has no reader any more.
  slot_.reset();
  cv_.notify_all();
}

bool ProgressQueue::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

void SendServerAnswered(const ProgressChannel& channel, int index) {
  if (!channel) return;
  ProgressBatch b;
  b.Status = "running";
  b.Message = "Last received response was from Kolva " + std::to_string(index);
  b.Code = 0;
  b.Data = index;
  b.Progress = 1;
  channel->Send(std::move(b));
}

}  // namespace bd::tasks
