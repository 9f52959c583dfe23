#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// One progress message of a task, and the task's progress queue.
namespace bd::tasks {

struct ProgressBatch {
  std::string Status;   // "running", "completed" or "error"
  std::string Message;
  int64_t Code = 0;     // the ProgramError code of an "error" message
  nlohmann::ordered_json Data;  // null when none; an integer is a server index
  int64_t Progress = 0;  // progress units to add
};

// A queue that holds at most one message. A sender waits while a message is
// pending, so an operation advances no faster than its watcher folds; once
// the reader has closed the queue, messages are dropped and no sender waits.
class ProgressQueue {
 public:
  // False when the message was dropped because the reader has gone. A
  // message still pending when the reader leaves is dropped too.
  bool Send(ProgressBatch batch);
  // The next message, or none when `timeout` passed first.
  std::optional<ProgressBatch> Receive(std::chrono::steady_clock::duration timeout);
  // Called by the reader when it stops reading; wakes every waiting sender.
  void Close();
  bool Closed() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<ProgressBatch> slot_;
  bool closed_ = false;
};

using ProgressChannel = std::shared_ptr<ProgressQueue>;

// The message of one server's answer (coin or chat server `index`): one
// "running" unit whose data is the index. Sent when `channel` is not null;
// waits for the task's watcher and is dropped once it is gone.
void SendServerAnswered(const ProgressChannel& channel, int index);

}  // namespace bd::tasks
