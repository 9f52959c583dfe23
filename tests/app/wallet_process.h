#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <memory>
#include <vector>

#include <httplib.h>

#include "tests/support/temp_dir.h"

// The real executable, started the way a user starts it: through one of the
// edition names beside it, with its standard output and error in files.
namespace bd::app::testing {

namespace fs = std::filesystem;

// The folder of the executable and its edition links (set by the build).
inline fs::path ProgramDir() { return fs::path(BD_WALLET_EXE).parent_path(); }

inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using testnet::TempDir;

// Whether the process itself listens on the loopback port, rather than
// another program that took the port first: a listening socket of
// /proc/net/tcp on the port whose inode is one of the process's files.
inline bool ListensOn(pid_t pid, int port) {
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, ":%04X", port);
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the column names
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (state != "0A" || !local.ends_with(suffix)) continue;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      if (fs::read_symlink(fd.path(), ec).string() == "socket:[" + inode + "]") return true;
    }
  }
  return false;
}

// A program given by its path rather than by an edition's name.
struct Exe {
  fs::path path;
};

class Process {
 public:
  // Starts ProgramDir()/edition (or a program by its path) with the
  // arguments, in this process's environment with `env` ("NAME=value" each)
  // added.
  Process(const std::string& edition, const std::vector<std::string>& args,
          const std::vector<std::string>& env = {})
      : Process(Exe{ProgramDir() / edition}, args, env) {}
  Process(const Exe& program, const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    out_ = dir_.path() / "stdout";
    err_ = dir_.path() / "stderr";
    const std::string exe = program.path.string();
    std::vector<std::string> words{exe};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> vars = env;
    for (char** e = environ; *e; ++e) vars.emplace_back(*e);  // the first of a name counts
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // Between fork and exec the child calls only async-signal-safe functions:
    // a lock that another thread of the test held at the fork (the
    // allocator's, say) would never be released in the child.
    pid_ = ::fork();
    if (pid_ == 0) {
      const int o = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::execve(exe.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~Process() { Kill(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The exit status once the process has ended within the limit.
  std::optional<int> Wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_ && std::chrono::steady_clock::now() < deadline) {
      Poll();
      if (!status_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
  }
  bool Running() {
    Poll();
    return !status_ && pid_ > 0;
  }
  void Kill() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
      status_ = -1;
    }
  }
  pid_t Pid() const { return pid_; }
  std::string Out() const { return ReadFile(out_); }
  std::string Err() const { return ReadFile(err_); }

 private:
  void Poll() {
    if (pid_ <= 0 || status_) return;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }

  TempDir dir_;
  fs::path out_, err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// A port that was free a moment ago.
inline int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// An edition started in cli mode on the root folder's parent `home`, once
// its API answers on `port`. The port was free a moment ago, but the servers
// of tests running beside this one bind ports all the time: a program that
// ends because its port was taken meanwhile is started again on another one,
// and an answer counts only from the program itself, never from whatever
// took its port. Whatever else ends it, or two minutes without an answer, is the caller's to
// see (the process is returned not running, or running without serving).
inline std::unique_ptr<Process> StartServing(const std::string& edition, const fs::path& home, int& port,
                                             const std::vector<std::string>& env = {}) {
  for (int attempt = 0;; ++attempt) {
    port = FreePort();
    auto wallet = std::make_unique<Process>(
        edition, std::vector<std::string>{"-cli", "-cliport", std::to_string(port), "-home", home.string()}, env);
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(std::chrono::seconds(1));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline && wallet->Running()) {
      if (auto res = client.Get("/"); res && res->status == 200 && ListensOn(wallet->Pid(), port)) return wallet;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const bool portTaken = !wallet->Running() && wallet->Out().find("Address already in use") != std::string::npos;
    if (!portTaken || attempt == 4) return wallet;
  }
}

// How long the test network holds back each echo for the wallets the
// end-to-end suites start. The wallet leaves out a server whose echo came
// later than the next faster one by more than the mean latency and two
// deviations; with every echo held back this long, the mean is at least this
// long, and only a lag longer than it (a loaded machine's, under the thread
// checker, reaches tens of milliseconds) could leave a server out.
inline constexpr std::chrono::milliseconds kRoadEchoDelay{250};

// The echo's time-out of those wallets, as a share of the real 4 s: 15 s, so
// that the coin monitor's first pass never leaves out a server whose echo a
// busy machine brought late, and a server that never answers is left out
// all the same.
inline constexpr int kRoadEchoTimeoutMult = 375;

// A config.toml in the root folder with a private server list, the echo's
// time-out above, and any further lines of the [main] table.
inline void WritePrivateList(const fs::path& root, const std::vector<std::string>& servers,
                             const std::string& moreLines = "") {
  fs::create_directories(root);
  std::string list;
  for (const auto& s : servers) list += (list.empty() ? "\"" : ", \"") + s + "\"";
  std::ofstream(root / "config.toml") << "[main]\n  use_local_kolvas = true\n  private_kolvas = [" << list << "]\n"
                                      << "  echo_timeout_mult = " << kRoadEchoTimeoutMult << "\n"
                                      << moreLines;
}

// The last line of a text that ends with a line feed.
inline std::string LastLine(const std::string& text) {
  std::string t = text;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  const size_t nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

}  // namespace bd::app::testing
