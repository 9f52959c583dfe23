#pragma once

// What the drivers that time the real program share: their children (the
// program, the local test network), free ports and the figures of a
// process read from /proc.

#include <arpa/inet.h>
#include <httplib.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

// The children still running, ended by Die so that none outlives the bench.
inline std::vector<pid_t>& Children() {
  static std::vector<pid_t> pids;
  return pids;
}

[[noreturn]] inline void Die(const std::string& why) {
  std::fprintf(stderr, "bench: %s\n", why.c_str());
  for (pid_t pid : Children()) ::kill(pid, SIGKILL);
  std::exit(1);
}

// A child process, with its standard output on a pipe when asked.
struct Child {
  pid_t pid = -1;
  int out = -1;

  static Child Start(const std::vector<std::string>& words, bool pipeOut) {
    int fds[2] = {-1, -1};
    if (pipeOut && ::pipe(fds) != 0) Die("pipe");
    Child c;
    c.pid = ::fork();
    if (c.pid == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(pipeOut ? fds[1] : null, 1);
      ::dup2(null, 2);
      std::vector<char*> argv;
      for (const auto& w : words) argv.push_back(::strdup(w.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    if (pipeOut) {
      ::close(fds[1]);
      c.out = fds[0];
    }
    Children().push_back(c.pid);
    return c;
  }
  std::string ReadLine() const {
    std::string line;
    char ch;
    while (::read(out, &ch, 1) == 1 && ch != '\n') line += ch;
    return line;
  }
  void Stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int st = 0;
    ::waitpid(pid, &st, 0);
    if (out >= 0) ::close(out);
    std::erase(Children(), pid);
    pid = -1;
  }
};

// Peak resident memory of a process in MiB (VmHWM).
inline double PeakMiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// User and system time a process has used, in seconds.
inline double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string f;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(f);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A port that was free a moment ago.
inline int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    Die("no free port");
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

// The local test network, seeded from a file (none: empty ledgers); its
// server list as config.toml wants it.
inline std::pair<Child, std::string> StartNetwork(const std::filesystem::path& testnet,
                                                  const std::filesystem::path& seed = {}) {
  std::vector<std::string> words{testnet.string()};
  if (!seed.empty()) words.insert(words.end(), {"-seed", seed.string()});
  Child net = Child::Start(words, true);
  const std::string list = net.ReadLine();
  if (list.rfind("private_kolvas = [", 0) != 0) Die("the test network did not start: " + list);
  return {net, list};
}

// A fresh folder under the system's temporary folder.
inline std::filesystem::path TempFolder(const std::string& prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) Die("mkdtemp");
  return tmpl;
}

// The program in cli mode on a root folder under `home` whose config.toml
// names the servers of `list`; returns once its API answers.
inline Child StartProgram(const std::filesystem::path& wallet, const std::filesystem::path& home,
                          const std::string& list, int port) {
  const auto root = home / "brisel_desktop";
  std::filesystem::create_directories(root);
  std::ofstream(root / "config.toml") << "[main]\n  use_local_kolvas = true\n  " << list << "\n";
  Child app = Child::Start({wallet.string(), "-cli", "-cliport", std::to_string(port), "-home", home.string()}, false);
  httplib::Client client("127.0.0.1", port);
  const auto up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!client.Get("/")) {
    if (std::chrono::steady_clock::now() > up) Die("the program's API did not come up");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return app;
}

}  // namespace bench
