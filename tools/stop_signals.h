#pragma once

#include <signal.h>

#include <chrono>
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

// The same, calling `tick` every `every` meanwhile.
template <class Tick>
void WaitForStopSignal(const sigset_t& stop, std::chrono::seconds every, Tick tick) {
  const timespec wait{static_cast<time_t>(every.count()), 0};
  for (;;) {
    const int signal = sigtimedwait(&stop, nullptr, &wait);
    if (signal > 0) {
      std::fprintf(stderr, "stopping on %s\n", strsignal(signal));
      return;
    }
    tick();
  }
}

}  // namespace bd::tools
