#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "internal/files/files.h"
#include "tests/support/fault_env.h"

// The file layer of one simulated process that may die. It counts the
// file steps that change the disk (a coin file or record created, written,
// appended to, renamed, copied or removed; a folder made or removed) and,
// when told to die after the k-th, lets that one through and fails every
// later file call, reads included, as a killed process makes none: what is
// on disk then is what a kill after that step leaves. A flush changes what
// a later step sees no more than the step before it, so it is no step of
// its own.
namespace bd::sim {

class CrashEnv {
 public:
  CrashEnv();
  CrashEnv(const CrashEnv&) = delete;
  CrashEnv& operator=(const CrashEnv&) = delete;

  // Dies right after step `step` (1-based); 0 never dies. `onDeath` runs
  // once, on the thread of that step, before the step itself.
  void DieAfter(int step, std::function<void()> onDeath);
  // The steps counted so far, and whether the process has died.
  int Steps() const { return steps_.load(); }
  bool Dead() const { return dead_.load(); }

  files::Env& Env() { return env_; }

 private:
  files::FaultEnv env_;
  std::mutex mu_;
  std::atomic<int> steps_{0};
  std::atomic<bool> dead_{false};
  int dieAfter_ = 0;
  std::function<void()> onDeath_;
};

// Whether a file operation changes the disk.
bool ChangesDisk(files::Op op);

}  // namespace bd::sim
