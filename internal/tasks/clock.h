#pragma once

#include <chrono>
#include <cstdint>

// The time of the task registry: real unless a test has set its own (see
// SetTimingForTest in tasks.h).
namespace bd::tasks {

// Seconds since the Unix epoch.
int64_t UnixNow();
// The silence after which a watcher ends its task.
std::chrono::steady_clock::duration TaskTimeout();

}  // namespace bd::tasks
