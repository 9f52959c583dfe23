#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "internal/tasks/progress.h"

// The progress batches a task's body sends, as the tests of the registry and
// of the folding write them.
namespace bd::tasks::batches {

using json = nlohmann::ordered_json;

inline ProgressBatch Step(std::string message, int64_t units) { return {"running", std::move(message), 0, nullptr, units}; }
inline ProgressBatch Answer(int server) {
  return {"running", "Last received response was from Kolva " + std::to_string(server), 0, server, 1};
}
inline ProgressBatch Done(json result) { return {"completed", "Command Completed", 0, std::move(result), 100}; }

}  // namespace bd::tasks::batches
