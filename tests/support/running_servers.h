#pragma once

#include <string>
#include <vector>

// The test servers of this process that are running (their threads, or a
// program they started, still alive), so that the end of a test can tell
// that it leaves none behind.
namespace bd::testnet {

// Held by a server from its start until its threads are joined (Stopped, or
// the destructor). Not copied, not moved: it stands for one server.
class RunningServer {
 public:
  explicit RunningServer(std::string what);
  ~RunningServer() { Stopped(); }
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  // Idempotent.
  void Stopped();

 private:
  std::string what_;
  bool running_ = true;
};

// What each of the running ones is ("the 25 coin servers", ...), in the order
// they started.
std::vector<std::string> RunningServers();

}  // namespace bd::testnet
