#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/tasks/progress.h"
#include "internal/tasks/tasks.h"

// How a task's watcher turns progress messages into the task record. Kept
// apart from the threads so that the arithmetic can be checked message by
// message.
namespace bd::tasks {

// What the watcher remembers between messages.
struct FoldState {
  // Added again by a message without units.
  double last_increment = 0;
  // Answers per server index, shown as the record's data.
  std::map<int, int64_t> item_counters;
};

// Ends the record as failed: "error", "Error Occured", the coded error as
// data, progress 100, finished at `now`.
void MarkFailed(TaskRecord& rec, int64_t code, std::string errorText,
                std::optional<std::vector<std::string>> details, int64_t now);

// Folds one message into the record; true when the message ends the task
// ("completed" or "error").
bool Fold(TaskRecord& rec, FoldState& state, int64_t totalIterations, const ProgressBatch& batch, int64_t now);

}  // namespace bd::tasks
