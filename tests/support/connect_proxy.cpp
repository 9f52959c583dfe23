/*
 * Runs an HTTP CONNECT proxy on loopback for tests. One thread accepts clients, and each client
 * gets a thread of its own that reads the request, dials the target and copies bytes both ways.
 * These threads wait in poll with the stop eventfd beside their sockets, so a single write in the
 * destructor wakes them all before it joins them. The tunnel count and the target list are shared
 * with the test's thread under one mutex.
 */
#include "tests/support/connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <list>
#include <mutex>
#include <thread>

#include "tests/support/running_servers.h"

namespace bd::testnet {

namespace {

// Connects to "127.0.0.1:port" style targets (numeric IPv4 only).
int Dial(const std::string& target) {
  const size_t colon = target.rfind(':');
  if (colon == std::string::npos) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(std::stoi(target.substr(colon + 1))));
  if (::inet_pton(AF_INET, target.substr(0, colon).c_str(), &a.sin_addr) != 1) return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// send may take only part of the data, so this goes on until all of it is out. MSG_NOSIGNAL turns
// a write to a closed peer into an error instead of a SIGPIPE that would end the test process.
bool SendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

struct ConnectProxy::Impl {
  // Ends with the proxy, after the destructor has joined its threads.
  RunningServer running{"the CONNECT proxy (testnet::ConnectProxy)"};
  int listenFd = -1;
  // Written once and not read, so it stays readable and wakes every thread that polls it.
  int stopFd = -1;
  uint16_t port = 0;
  std::thread acceptThread;
  std::mutex mu;
  // Finished threads stay here too, until the destructor joins them.
  std::list<std::thread> conns;
  int tunnels = 0;
  std::vector<std::string> targets;

  // Reads the CONNECT request, opens the tunnel and relays until one side
  // closes or the proxy stops.
  void Serve(int client) {
    std::string head;
    char c;
    // Reads one byte at a time so that nothing after the blank line is consumed: such bytes
    // already belong to the tunnel.
    while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos) {
      pollfd p[2] = {{client, POLLIN, 0}, {stopFd, POLLIN, 0}};
      if (::poll(p, 2, 10000) <= 0 || (p[1].revents & POLLIN) || ::recv(client, &c, 1, 0) != 1) {
        ::close(client);
        return;
      }
      head.push_back(c);
    }
    const std::string target = head.rfind("CONNECT ", 0) == 0 ? head.substr(8, head.find(' ', 8) - 8) : "";
    const int upstream = target.empty() ? -1 : Dial(target);
    if (upstream < 0) {
      const std::string no = "HTTP/1.1 502 Bad Gateway\r\n\r\n";
      SendAll(client, no.data(), no.size());
      ::close(client);
      return;
    }
    {
      // Recorded before the 200 is sent, so a client that has seen the answer finds its tunnel
      // counted.
      std::lock_guard lock(mu);
      ++tunnels;
      targets.push_back(target);
    }
    const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
    if (SendAll(client, ok.data(), ok.size())) {
      char buf[16384];
      while (true) {
        pollfd p[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(p, 3, 10000) <= 0 || (p[2].revents & POLLIN)) break;
        // Any event counts, not just POLLIN, so that a hangup reaches recv and ends the loop. When
        // both sides are ready the client goes first and the upstream waits for a later round.
        const int from = (p[0].revents != 0) ? client : upstream;
        const int to = from == client ? upstream : client;
        const ssize_t n = ::recv(from, buf, sizeof buf, 0);
        if (n <= 0 || !SendAll(to, buf, static_cast<size_t>(n))) break;
      }
    }
    ::close(upstream);
    ::close(client);
  }

  void AcceptLoop() {
    while (true) {
      pollfd p[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
      if (::poll(p, 2, 1000) < 0 || (p[1].revents & POLLIN)) return;
      if (!(p[0].revents & POLLIN)) continue;
      const int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::lock_guard lock(mu);
      conns.emplace_back([this, c] { Serve(c); });
    }
  }
};

perror::Result<std::unique_ptr<ConnectProxy>> ConnectProxy::Start() {
  auto impl = std::make_unique<Impl>();
  impl->stopFd = ::eventfd(0, EFD_CLOEXEC);
  impl->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (impl->stopFd < 0 || impl->listenFd < 0 || ::bind(impl->listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(impl->listenFd, 64) != 0 || ::getsockname(impl->listenFd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    return perror::FailPlain("the proxy cannot listen");
  }
  impl->port = ntohs(a.sin_port);
  // The raw pointer stays valid when the unique_ptr is moved below, as the Impl itself stays where
  // it is on the heap.
  impl->acceptThread = std::thread([p = impl.get()] { p->AcceptLoop(); });
  return std::unique_ptr<ConnectProxy>(new ConnectProxy(std::move(impl)));
}

ConnectProxy::ConnectProxy(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ConnectProxy::~ConnectProxy() {
  const uint64_t one = 1;
  [[maybe_unused]] auto w = ::write(impl_->stopFd, &one, sizeof one);
  impl_->acceptThread.join();
  // No lock is needed: the accept thread, the only one that adds to the list, has been joined.
  // Holding mu here could deadlock with a Serve that is about to record its tunnel.
  for (auto& t : impl_->conns) t.join();
  ::close(impl_->listenFd);
  ::close(impl_->stopFd);
}

std::string ConnectProxy::Url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

int ConnectProxy::Tunnels() const {
  std::lock_guard lock(impl_->mu);
  return impl_->tunnels;
}

std::vector<std::string> ConnectProxy::Targets() const {
  std::lock_guard lock(impl_->mu);
  return impl_->targets;
}

}  // namespace bd::testnet
