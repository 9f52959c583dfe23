#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// Many connections opened at once to a server on 127.0.0.1, each asking
// for one path and reading its whole answer (the request says "Connection:
// close"). Used by the end-to-end test of the listen backlog and by the API
// latency benchmark.
namespace bd::testnet {

struct BurstConnection {
  double connectMs = -1;  // from the connect call to the connection being up; -1: never
  double answerMs = -1;   // to the answer's last byte; -1: no whole answer
  std::string answer;     // the bytes the server sent
};

// Opens `n` connections without waiting between them, then serves them all
// until each has its answer or `limit` has passed.
inline std::vector<BurstConnection> OpenAtOnce(int port, int n, const std::string& path,
                                               std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  struct Slot {
    int fd = -1;
    size_t sent = 0;
    bool up = false;
    bool done = false;
    Clock::time_point start;
  };
  std::vector<Slot> slots(static_cast<size_t>(n));
  std::vector<BurstConnection> out(static_cast<size_t>(n));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (auto& s : slots) {
    s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    s.start = Clock::now();
    if (s.fd < 0 || (::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS)) {
      s.done = true;
    }
  }
  const auto since = [](Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
  };
  const auto deadline = Clock::now() + limit;
  std::vector<pollfd> fds;
  std::vector<size_t> which;
  char buf[4096];
  while (Clock::now() < deadline) {
    fds.clear();
    which.clear();
    for (size_t i = 0; i < slots.size(); ++i) {
      const Slot& s = slots[i];
      if (s.done) continue;
      const bool wantsOut = !s.up || s.sent < request.size();
      fds.push_back({s.fd, static_cast<short>(wantsOut ? POLLOUT : POLLIN), 0});
      which.push_back(i);
    }
    if (fds.empty()) break;
    if (::poll(fds.data(), fds.size(), 100) < 0 && errno != EINTR) break;
    for (size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      Slot& s = slots[which[k]];
      BurstConnection& c = out[which[k]];
      if (!s.up) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
          s.done = true;
          continue;
        }
        s.up = true;
        c.connectMs = since(s.start);
      }
      if (s.sent < request.size()) {
        const ssize_t w = ::send(s.fd, request.data() + s.sent, request.size() - s.sent, MSG_NOSIGNAL);
        if (w > 0) s.sent += static_cast<size_t>(w);
        if (w < 0 && errno != EAGAIN && errno != EINTR) s.done = true;
        continue;
      }
      const ssize_t r = ::recv(s.fd, buf, sizeof buf, 0);
      if (r > 0) {
        c.answer.append(buf, static_cast<size_t>(r));
      } else if (r == 0) {
        c.answerMs = since(s.start);
        s.done = true;
      } else if (errno != EAGAIN && errno != EINTR) {
        s.done = true;
      }
    }
  }
  for (auto& s : slots) {
    if (s.fd >= 0) ::close(s.fd);
  }
  return out;
}

// The backlog of the socket listening on 127.0.0.1:port, as `ss` shows it
// (Send-Q of a listening socket); -1 when none is found.
inline int ListenBacklog(int port) {
  const std::string command = "ss -Hltn 'sport = :" + std::to_string(port) + "' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> ss(::popen(command.c_str(), "r"), ::pclose);
  if (!ss) return -1;
  char line[512];
  while (std::fgets(line, sizeof line, ss.get())) {
    char state[32], local[128];
    int recvQ = 0, sendQ = 0;
    if (std::sscanf(line, "%31s %d %d %127s", state, &recvQ, &sendQ, local) == 4 &&
        std::string(local) == "127.0.0.1:" + std::to_string(port)) {
      return sendQ;
    }
  }
  return -1;
}

}  // namespace bd::testnet
