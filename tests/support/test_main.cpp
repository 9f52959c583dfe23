// The main of every test executable. After each case it waits, within a
// bound, until no task thread and no test server that the case started is
// still running, and fails the case by its name when one is: such a thread
// would otherwise run into the executable's exit, where the process's exit
// handlers tear down what it still uses (OpenSSL, the logger), and the crash
// would come after the summary, naming no case. After the last case it waits
// once more, and ends at once rather than run into a thread still left.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "internal/tasks/tasks.h"
#include "tests/support/running_servers.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// How long a case's threads get to end after it returned; the tests of this
// check shorten it through BD_TEST_IDLE_BOUND_MS.
milliseconds Bound() {
  if (const char* ms = std::getenv("BD_TEST_IDLE_BOUND_MS"); ms != nullptr && *ms != '\0') {
    return milliseconds(std::strtoll(ms, nullptr, 10));
  }
  return std::chrono::seconds(60);
}

// What is still running after waiting at most `bound` for it to end; empty
// at once when nothing runs.
std::vector<std::string> StillRunning(milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  std::vector<std::string> left;
  if (const size_t n = bd::tasks::WaitIdle(bound); n > 0) {
    left.push_back(std::to_string(n) + (n == 1 ? " thread" : " threads") + " of tasks (bodies, watchers)");
  }
  // Servers are stopped by whoever owns them; one that another thread is
  // stopping gets the rest of the bound.
  auto servers = bd::testnet::RunningServers();
  while (!servers.empty() && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(5));
    servers = bd::testnet::RunningServers();
  }
  left.insert(left.end(), servers.begin(), servers.end());
  return left;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

class NothingLeftRunning : public ::testing::EmptyTestEventListener {
 public:
  explicit NothingLeftRunning(milliseconds bound) : bound_(bound) {}

  // Runs before the result printer's OnTestEnd (the end events go to the
  // listeners in reverse order), so a failure added here is the case's own.
  void OnTestEnd(const ::testing::TestInfo& info) override {
    if (const auto left = StillRunning(bound_); !left.empty()) {
      ADD_FAILURE() << info.test_suite_name() << "." << info.name() << " returned and left running, "
                    << bound_.count() << " ms later: " << Joined(left)
                    << ". A case waits for the tasks and stops the servers it starts.";
    }
  }

 private:
  milliseconds bound_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const milliseconds bound = Bound();
  ::testing::UnitTest::GetInstance()->listeners().Append(new NothingLeftRunning(bound));
  const int failed = RUN_ALL_TESTS();
  if (const auto left = StillRunning(bound); !left.empty()) {
    std::fprintf(stderr, "The test executable ends at once, with threads still running: %s\n", Joined(left).c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
  }
  return failed;
}
