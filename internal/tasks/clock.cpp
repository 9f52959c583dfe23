/*
 * Supplies the task code with the current time and the watcher time-out from one mutex-guarded
 * Timing, which a test can replace. Readers take a copy under the lock, so a replacement affects
 * later calls only.
 */
#include "internal/tasks/clock.h"

#include <mutex>

#include "internal/tasks/tasks.h"

namespace bd::tasks {

namespace {

// Never destroyed: detached watchers may still read it while the process
// exits.
struct TimingSlot {
  std::mutex mu;
  Timing timing;
};
TimingSlot& Slot() {
  static auto* slot = new TimingSlot;
  return *slot;
}

Timing Current() {
  std::lock_guard lock(Slot().mu);
  return Slot().timing;
}

}  // namespace

void SetTimingForTest(Timing timing) {
  std::lock_guard lock(Slot().mu);
  Slot().timing = std::move(timing);
}

int64_t UnixNow() {
  // The copy lets unix_now run after the lock is released, so the function may itself take the
  // lock without a deadlock.
  const Timing t = Current();
  if (t.unix_now) return t.unix_now();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::chrono::steady_clock::duration TaskTimeout() { return Current().timeout; }

}  // namespace bd::tasks
