#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

// The tests' main fails a case that returns with a task thread or a test
// server of its own still running, by the case's name, and ends the
// executable before such a thread runs into its exit; a case that waits for
// what it started passes. The cases run in the probe executable, one per
// process, with a short bound.
namespace bd::testing {
namespace {

struct Ran {
  int status = -1;
  std::string output;
};

Ran RunProbe(const std::string& filter) {
  const std::string command = "BD_TEST_IDLE_BOUND_MS=300 '" BD_IDLE_PROBE "' --gtest_filter=" + filter + " 2>&1";
  Ran ran;
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return ran;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) ran.output.append(buf, n);
  const int status = ::pclose(out);
  if (status != -1 && WIFEXITED(status)) ran.status = WEXITSTATUS(status);
  return ran;
}

TEST(IdleCheck, ACaseThatLeavesAThreadRunningFailsByItsName) {
  struct Case {
    const char* name;
    const char* leftover;
  };
  for (const Case c : {Case{"ReturnsWithItsTaskRunning", "2 threads of tasks (bodies, watchers)"},
                       Case{"ReturnsWithItsServersRunning", "the 25 coin servers (testnet::Network)"}}) {
    const std::string name = std::string("Probe.") + c.name;
    const Ran ran = RunProbe(name);
    EXPECT_EQ(ran.status, 1) << ran.output;
    EXPECT_NE(ran.output.find("[  FAILED  ] " + name + " ("), std::string::npos) << ran.output;
    EXPECT_NE(ran.output.find(name + " returned and left running, 300 ms later: " + c.leftover),
              std::string::npos)
        << ran.output;
    // Still running after the last case: the executable ends at once.
    EXPECT_NE(ran.output.find("The test executable ends at once, with threads still running: "), std::string::npos)
        << ran.output;
  }
}

TEST(IdleCheck, ACaseThatWaitsForWhatItStartedPasses) {
  for (const char* name : {"Probe.WaitsForItsTask", "Probe.StopsItsServers"}) {
    const Ran ran = RunProbe(name);
    EXPECT_EQ(ran.status, 0) << ran.output;
    EXPECT_NE(ran.output.find("[  PASSED  ] 1 test."), std::string::npos) << ran.output;
    EXPECT_EQ(ran.output.find("left running"), std::string::npos) << ran.output;
  }
}

}  // namespace
}  // namespace bd::testing
