#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

extern char** environ;

// The tests of the standalone programs under tools/: start one with its
// standard output on a pipe, read its lines, talk to one of its ports and
// stop it as a user would.
namespace bd::testnet {

struct ToolProcess {
  pid_t pid = -1;
  int out = -1;  // the read end of its standard output
};

// -1 as pid when it cannot be started.
inline ToolProcess SpawnTool(std::string program, std::vector<std::string> args) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<char*> argv{program.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ToolProcess p;
  if (::posix_spawn(&p.pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) p.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  p.out = pipeFds[0];
  return p;
}

// One line without its LF; empty at the end of the output.
inline std::string ReadLine(int fd) {
  std::string line;
  for (char c; ::read(fd, &c, 1) == 1 && c != '\n';) line.push_back(c);
  return line;
}

// SIGTERM and the wait: the exit status, or -1 when it did not exit.
inline int StopTool(ToolProcess& p) {
  if (p.out >= 0) ::close(p.out);
  p.out = -1;
  if (::kill(p.pid, SIGTERM) != 0) return -1;
  int status = 0;
  if (::waitpid(p.pid, &status, 0) != p.pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Sends the bytes to 127.0.0.1:port and reads exactly n bytes of answer
// (fewer when the server closes first).
inline std::vector<uint8_t> ExchangeOnLoopback(uint16_t port, std::span<const uint8_t> request, size_t n) {
  std::vector<uint8_t> answer;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
    answer.resize(n);
    size_t got = 0;
    while (got < n) {
      const ssize_t r = ::recv(fd, answer.data() + got, n - got, 0);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    answer.resize(got);
  }
  ::close(fd);
  return answer;
}

}  // namespace bd::testnet
