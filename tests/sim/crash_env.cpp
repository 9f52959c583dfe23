/*
 * Counts disk-changing steps under a lock and fails the file calls after the chosen one.
 */
#include "tests/sim/crash_env.h"

namespace bd::sim {

bool ChangesDisk(files::Op op) {
  switch (op) {
    case files::Op::Create:
    case files::Op::WriteWhole:
    case files::Op::Append:
    case files::Op::Rename:
    case files::Op::Copy:
    case files::Op::Remove:
    case files::Op::RemoveAll:
    case files::Op::MkDir: return true;
    default: return false;
  }
}

CrashEnv::CrashEnv() {
  env_.SetRule([this](files::Op op, int, const files::Path&) {
    if (dead_.load()) return true;
    if (!ChangesDisk(op)) return false;
    std::function<void()> dying;
    {
      std::lock_guard lock(mu_);
      // Another thread may have taken the last step while this one waited for the lock.
      if (dead_.load()) return true;
      const int step = ++steps_;
      if (step != dieAfter_) return false;
      dead_ = true;
      // Moved out so that it runs after the lock is released.
      dying = std::move(onDeath_);
    }
    if (dying) dying();
    return false;  // the last step of the process goes through
  });
}

void CrashEnv::DieAfter(int step, std::function<void()> onDeath) {
  std::lock_guard lock(mu_);
  // Steps count from construction, not from this call, so a step already passed is not matched
  // again.
  dieAfter_ = step;
  onDeath_ = std::move(onDeath);
}

}  // namespace bd::sim
