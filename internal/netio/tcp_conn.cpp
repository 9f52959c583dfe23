/*
 * Gives blocking-style dials, reads and writes over non-blocking sockets. A transfer tries the
 * system call first and polls only when it would block, for the time left to an absolute deadline,
 * then tries again. It therefore notices a deadline or an interrupt only at a wait, and work that
 * can be done at once still succeeds after either. A dial goes through the resolved addresses in
 * order and hands the first open socket to the connection, which then owns and closes it.
 */
#include "internal/netio/tcp_conn.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "internal/netio/settings.h"

namespace bd::netio {

namespace {

struct AddrInfoFree {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

int MillisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // The cast drops the fraction: 1.9 ms left gives 1, but 0.9 ms gives 0, which WaitFor takes as
  // expired.
  if (left <= 0) return 0;
  return left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
}

enum class Wait { Ready, Timeout, Interrupted };

// Waits until the socket is ready for `events`, the deadline passes or
// `stop` fires.
Wait WaitFor(int fd, short events, Clock::time_point deadline, const Interrupt* stop) {
  while (true) {
    const int ms = MillisLeft(deadline);
    if (ms == 0) return Wait::Timeout;
    pollfd p[2] = {{fd, events, 0}, {stop ? stop->Fd() : -1, POLLIN, 0}};
    const int r = ::poll(p, stop ? 2 : 1, ms);
    // Tested before readiness, so an interrupt wins when both arrive together.
    if (stop && (p[1].revents & POLLIN)) return Wait::Interrupted;
    // An error or hang-up on the socket counts as ready too: the caller's next call on it gets the
    // cause.
    if (r > 0) return Wait::Ready;
    if (r < 0 && errno != EINTR) return Wait::Ready;  // let the next call report it
  }
}

// The outcome of a wait that did not end ready.
Io::Outcome Missed(Wait w) { return w == Wait::Interrupted ? Io::Interrupted : Io::Timeout; }

bool SplitHostPort(std::string_view address, std::string& host, std::string& port) {
  // The last colon splits, because an IPv6 host has colons of its own: "[::1]:443" gives host
  // "::1" and port "443", while ":443" and "host:" are refused.
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == address.size()) return false;
  std::string_view h = address.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h.empty()) return false;
  host = std::string(h);
  port = std::string(address.substr(colon + 1));
  return true;
}

// One non-blocking connect; the open socket or the failure's text.
perror::Result<int> ConnectOne(const addrinfo* a, Clock::time_point deadline, const Interrupt* stop) {
  const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
  if (fd < 0) return perror::FailPlain(std::strerror(errno));
  // Callers build the text from errno before this runs, since close may change errno.
  auto fail = [fd](std::string text) {
    ::close(fd);
    return perror::FailPlain(std::move(text));
  };
  if (const int sndbuf = TCP_SEND_BUFFER_BYTES.load(); sndbuf > 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS) return fail(std::strerror(errno));
  if (const Wait w = WaitFor(fd, POLLOUT, deadline, stop); w != Wait::Ready) {
    return fail(w == Wait::Interrupted ? "interrupted" : "i/o timeout");
  }
  // A socket also turns writable when its connect failed; SO_ERROR tells the two apart, with 0 for
  // connected.
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err != 0) return fail(std::strerror(err));
  return fd;
}

}  // namespace

perror::Result<TcpConn> TcpConn::Dial(std::string_view address, std::chrono::milliseconds timeout,
                                      const Interrupt* stop) {
  // One deadline for all addresses: of 5 s, a first address that takes 3 s leaves 2 s for the
  // next.
  const auto deadline = Clock::now() + timeout;
  std::string host, port;
  if (!SplitHostPort(address, host, port)) return perror::FailPlain("invalid address " + std::string(address));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port must be digits: a service name fails the lookup.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return perror::FailPlain("lookup " + host + ": " + gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, AddrInfoFree> list(found);
  std::string lastError = "no address";
  for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
    auto fd = ConnectOne(a, deadline, stop);
    if (fd) return TcpConn(*fd);
    lastError = fd.error().Text();
    if (MillisLeft(deadline) == 0 || (stop && stop->Fired())) break;
  }
  return perror::FailPlain("dial tcp " + std::string(address) + ": " + lastError);
}

TcpConn& TcpConn::operator=(TcpConn&& other) noexcept {
  // Without this test a self-move would close the very socket it keeps.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

TcpConn::~TcpConn() {
  if (fd_ >= 0) ::close(fd_);
}

Io TcpConn::WriteAll(std::span<const uint8_t> data, Clock::time_point deadline, const Interrupt* stop) {
  Io io;
  while (io.bytes < data.size()) {
    // A partial send goes on where it stopped: after 4 of 10 bytes, the other 6 are offered from
    // offset 4. MSG_NOSIGNAL makes a broken connection an EPIPE error here instead of a SIGPIPE,
    // which by default ends the process.
    const ssize_t n = ::send(fd_, data.data() + io.bytes, data.size() - io.bytes, MSG_NOSIGNAL);
    if (n > 0) {
      io.bytes += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (const Wait w = WaitFor(fd_, POLLOUT, deadline, stop); w != Wait::Ready) {
        io.outcome = Missed(w);
        return io;
      }
      continue;
    }
    io.outcome = Io::Failed;
    io.error = std::strerror(errno);
    return io;
  }
  return io;
}

Io TcpConn::ReadFull(std::span<uint8_t> out, Clock::time_point deadline, const Interrupt* stop) {
  Io io;
  while (io.bytes < out.size()) {
    const Io some = ReadSome(out.subspan(io.bytes), deadline, stop);
    // The count runs across reads: with 10 bytes wanted, a stream that ends after 6 gives Closed
    // and bytes 6.
    io.bytes += some.bytes;
    if (some.outcome != Io::Done) {
      io.outcome = some.outcome;
      io.error = some.error;
      return io;
    }
  }
  return io;
}

Io TcpConn::ReadSome(std::span<uint8_t> out, Clock::time_point deadline, const Interrupt* stop) {
  Io io;
  // A recv into an empty buffer can return 0, which below means that the peer closed.
  if (out.empty()) return io;
  while (true) {
    const ssize_t n = ::recv(fd_, out.data(), out.size(), 0);
    if (n > 0) {
      io.bytes = static_cast<size_t>(n);
      return io;
    }
    if (n == 0) {
      io.outcome = Io::Closed;
      return io;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (const Wait w = WaitFor(fd_, POLLIN, deadline, stop); w != Wait::Ready) {
        io.outcome = Missed(w);
        return io;
      }
      continue;
    }
    io.outcome = Io::Failed;
    io.error = std::strerror(errno);
    return io;
  }
}

}  // namespace bd::netio
