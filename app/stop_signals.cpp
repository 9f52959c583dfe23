/*
 * Turns a stop signal into a logged, orderly end of the process. The handler writes the signal's
 * number into a pipe; a detached thread blocked on the other end reads it and calls Stop, which
 * flushes the log and raises the signal again with its default action.
 */
#include "app/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "internal/logger/logger.h"

namespace bd::app {

namespace {

// The handler only hands the signal's number to the thread that acts on
// it: nothing else it could do is safe inside a signal handler.
int stop_pipe[2] = {-1, -1};

void OnStopSignal(int signal) {
  // write may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  [[maybe_unused]] ssize_t written = ::write(stop_pipe[1], &number, 1);
  errno = saved;
}

const char* SignalName(int signal) { return signal == SIGINT ? "SIGINT" : "SIGTERM"; }

[[noreturn]] void Stop(int signal) {
  logger::L({}).Infof("Stopping: %s received", SignalName(signal));
  logger::Flush();
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  // A blocked signal would stay pending after raise, so it is unblocked for this thread first.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // not reached: the default action ends the process
}

bool Ignored(int signal) {
  struct sigaction current{};
  return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void StopOnSignals() {
  // A second call finds the pipe open and changes nothing.
  if (stop_pipe[0] >= 0) return;
  if (::pipe2(stop_pipe, O_CLOEXEC) != 0) {
    logger::L({}).Warnf("No stop on signals: pipe: %s", std::strerror(errno));
    return;
  }
  try {
    std::thread([] {
      unsigned char number = 0;
      for (;;) {
        const ssize_t got = ::read(stop_pipe[0], &number, 1);
        if (got == 1) Stop(number);
        if (got < 0 && errno == EINTR) continue;
        return;
      }
    }).detach();
  } catch (const std::system_error& e) {
    logger::L({}).Warnf("No stop on signals: %s", e.what());
    return;
  }
  // Handlers go in last: with no thread reading the pipe, a caught signal would end nothing.
  struct sigaction action{};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  if (!Ignored(SIGINT)) ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace bd::app
