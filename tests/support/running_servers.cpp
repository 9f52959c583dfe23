/*
 * Keeps one process-wide list of names under a mutex: constructing a RunningServer appends its
 * name, the first Stopped takes it out, and RunningServers returns a copy.
 */
#include "tests/support/running_servers.h"

#include <algorithm>
#include <mutex>

namespace bd::testnet {

namespace {

struct Census {
  std::mutex mu;
  std::vector<std::string> running;
};
// Never destroyed: a server left running at exit still finds it.
Census& All() {
  static auto* census = new Census;
  return *census;
}

}  // namespace

RunningServer::RunningServer(std::string what) : what_(std::move(what)) {
  std::lock_guard lock(All().mu);
  All().running.push_back(what_);
}

void RunningServer::Stopped() {
  if (!running_) return;
  running_ = false;
  std::lock_guard lock(All().mu);
  auto& running = All().running;
  // Servers may share a name; the earliest equal entry goes, leaving one for the other.
  running.erase(std::find(running.begin(), running.end(), what_));
}

std::vector<std::string> RunningServers() {
  std::lock_guard lock(All().mu);
  return All().running;
}

}  // namespace bd::testnet
