#pragma once

#include <signal.h>

#include <cstdio>
#include <cstring>

// The standalone networks run until SIGINT or SIGTERM. Block both before
// any thread starts (every thread inherits the mask), so that they reach
// only the wait.
namespace bd::tools {

inline sigset_t BlockStopSignals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  return stop;
}

inline void WaitForStopSignal(const sigset_t& stop) {
  int signal = 0;
  sigwait(&stop, &signal);
  std::fprintf(stderr, "stopping on %s\n", strsignal(signal));
}

}  // namespace bd::tools
