#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/files/folder_lock.h"
#include "tests/app/task_poll.h"
#include "tests/app/wallet_process.h"

extern char** environ;

// make run's script, with this build's wallet and test network, stopped the
// way a user stops it: Ctrl-C in its terminal (SIGINT to the whole process
// group) or SIGTERM to the script. Nothing it started may be left running.
namespace bd::scripts {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using app::testing::FreePort;
using app::testing::ReadFile;

// Whether the wallet's API answers on the port.
bool Serves(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(1s);
  auto res = client.Get("/");
  return res && res->status == 200;
}

// The processes of a process group, as "pid command" lines.
std::string GroupMembers(pid_t group) {
  std::string found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = ReadFile(entry.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long parent = 0, pgrp = 0;
    rest >> state >> parent >> pgrp;
    if (pgrp == group) found += name + " " + stat.substr(0, close + 1) + " " + state + "\n";
  }
  return found;
}

// A build folder of the script's layout (app/, tools/) with links to this
// build's programs, so that the demo's root folder lies in a folder of the
// test's own.
class RunDemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "bd-run-demo-XXXXXX").string();
    build_ = mkdtemp(pattern.data());
    fs::create_directories(build_ / "app");
    fs::create_directories(build_ / "tools");
    fs::create_symlink(BD_WALLET_EXE, build_ / "app" / "brisel_desktop");
    fs::create_symlink(BRISEL_TESTNET, build_ / "tools" / "brisel_testnet");
    port_ = FreePort();
  }

  void TearDown() override {
    if (group_ > 0) {
      ::kill(-group_, SIGKILL);
      if (!reaped_) ::waitpid(group_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(build_, ec);
  }

  // The script in a process group of its own, as a shell starts a command
  // in the foreground (or, ignoring SIGINT, as a script starts one in the
  // background), its output on a pipe; without a display, so the wallet
  // runs in cli mode.
  void Start(bool ignoringSigint = false) {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    std::vector<std::string> vars{"PORT=" + std::to_string(port_)};
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string v = *e;
      if (v.rfind("PORT=", 0) == 0 || v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0) continue;
      vars.push_back(v);
    }
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string bash = "/bin/bash", script = BD_RUN_DEMO, dir = build_.string();
    std::vector<char*> argv{bash.data(), script.data(), dir.data(), nullptr};
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::setpgid(0, 0);
      if (ignoringSigint) ::signal(SIGINT, SIG_IGN);
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(out[1], STDERR_FILENO);
      ::execve(bash.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::setpgid(pid, pid);
    ::close(out[1]);
    group_ = pid;
    out_ = out[0];
  }

  // Reads the script's output until it holds `text` or the time is up.
  bool Shows(const std::string& text, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (output_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) return output_.find(text) != std::string::npos;
      output_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  // The script's exit status once it has ended within the limit.
  std::optional<int> WaitScript(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(group_, &status, WNOHANG) == group_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  // Whether every process of the group has ended within the limit.
  bool GroupEnds(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::kill(-group_, 0) != 0 && errno == ESRCH) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  fs::path MainLog() const { return build_ / "demo" / "brisel_desktop" / "main.log"; }

  fs::path build_;
  int port_ = 0;
  pid_t group_ = -1;
  bool reaped_ = false;
  int out_ = -1;
  std::string output_;
};

struct StopCase {
  const char* name;
  bool duringStartUp;   // as soon as the network has published its servers, before the wallet runs
  bool wholeGroup;      // Ctrl-C in the terminal: SIGINT to every process of the group
  int signal;
  bool ignoringSigint;  // started as a background command of a script
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class RunDemoStops : public RunDemoTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(RunDemoStops, TheWalletAndTheNetworkEnd) {
  const StopCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(c.ignoringSigint));
  if (c.duringStartUp) {
    const fs::path list = build_ / "demo" / "testnet.list";
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (ReadFile(list).find("private_kolvas = ") == std::string::npos) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the network did not start";
      std::this_thread::sleep_for(5ms);
    }
  } else {
    ASSERT_TRUE(Shows("Ctrl-C stops the wallet and the test network.", 180s)) << output_;
    ASSERT_TRUE(Serves(port_)) << "the wallet's API does not answer on " << port_;
  }

  ASSERT_EQ(::kill(c.wholeGroup ? -group_ : group_, c.signal), 0);
  const auto status = WaitScript(60s);
  ASSERT_TRUE(status.has_value()) << "the script did not end:\n" << GroupMembers(group_);
  EXPECT_EQ(*status, 128 + c.signal);
  EXPECT_TRUE(GroupEnds(30s)) << "left running:\n" << GroupMembers(group_);
  EXPECT_FALSE(Serves(port_)) << "the API's port is still served";
  Shows("run-demo: stopped", 5s);
  EXPECT_NE(output_.find("run-demo: stopped"), std::string::npos) << output_;
  if (!c.duringStartUp) {
    // The wallet ended by its own stop, not by the script's last resort.
    EXPECT_NE(ReadFile(MainLog()).find("Stopping: SIGTERM received"), std::string::npos) << ReadFile(MainLog());
  }
}

// A demo already running holds the demo's root folder: a second start of
// the script starts nothing and leaves the folder as it is.
TEST_F(RunDemoTest, ARootFolderThatAWalletHoldsStartsNothing) {
  const fs::path root = build_ / "demo" / "brisel_desktop";
  fs::create_directories(root);
  auto held = files::FolderLock::TryTake(root, ".lock");
  ASSERT_TRUE(held && *held);
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(WaitScript(60s), 1);
  EXPECT_TRUE(Shows("run-demo: another wallet process is using the root folder " + root.string() + "\n", 10s))
      << output_;
  EXPECT_FALSE(fs::exists(build_ / "demo" / "testnet.list")) << "no network was started";
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(root), fs::directory_iterator()),
            std::vector<fs::path>{root / ".lock"});
}

// The task an API call starts, polled until it no longer runs.
nlohmann::json RunTask(int port, const std::string& path, const nlohmann::json& body) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60s);
  const auto get = [&client](const std::string& p) {
    auto res = client.Get(p.c_str());
    return res ? nlohmann::json::parse(res->body, nullptr, false) : nlohmann::json();
  };
  auto started = client.Post(path.c_str(), body.dump(), "application/json");
  if (!started) return {};
  const auto j = nlohmann::json::parse(started->body, nullptr, false);
  if (j["status"] != "success") return j;
  return app::testing::PollTask(get, j["payload"]["id"]);
}

unsigned Mode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// A second run on the same demo folder finds the demo as the first left it:
// the network knows the coins the wallet imported then.
TEST_F(RunDemoTest, ASecondRunKnowsTheCoinsOfTheFirst) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(Shows("Ctrl-C stops the wallet and the test network.", 180s)) << output_;
  const std::string stack = fs::canonical(build_ / "demo" / "demo.stack").string();
  const auto imported =
      RunTask(port_, "/api/v1/import", {{"name", "Default"}, {"items", {{{"type", "file"}, {"data", stack}}}}});
  ASSERT_EQ(imported["status"], "completed") << imported.dump();
  ASSERT_EQ(::kill(-group_, SIGINT), 0);
  ASSERT_TRUE(WaitScript(60s).has_value()) << GroupMembers(group_);
  ASSERT_TRUE(GroupEnds(30s)) << GroupMembers(group_);

  // Again, on another port.
  ::close(out_);
  output_.clear();
  reaped_ = false;
  port_ = FreePort();
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(Shows("Ctrl-C stops the wallet and the test network.", 180s)) << output_;
  const auto health = RunTask(port_, "/api/v1/health", {{"name", "Default"}});
  ASSERT_EQ(health["status"], "completed") << health.dump();
  EXPECT_EQ(health["data"]["total_coins"], 123.0) << health.dump();
  EXPECT_EQ(health["data"]["total_authentic"], 123.0) << health.dump();
  EXPECT_EQ(health["data"]["total_unknown"], 0.0) << health.dump();
  EXPECT_EQ(health["data"]["total_counterfeit"], 0.0) << health.dump();

  // What the demo captured is the user's alone.
  for (const char* file : {"wallet.out", "testnet.log", "testnet.ledger", "testnet.list", "demo.stack"}) {
    EXPECT_EQ(Mode(build_ / "demo" / file), 0600u) << file;
  }
}

INSTANTIATE_TEST_SUITE_P(Stops, RunDemoStops,
                         ::testing::Values(StopCase{"CtrlCInTheTerminal", false, true, SIGINT, false},
                                           StopCase{"SigtermToTheScript", false, false, SIGTERM, false},
                                           StopCase{"CtrlCWhileItStarts", true, true, SIGINT, false},
                                           StopCase{"CtrlCToABackgroundCommand", false, true, SIGINT, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bd::scripts
