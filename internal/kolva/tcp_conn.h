#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "internal/perror/perror.h"

// One TCP connection to a coin server, every operation bounded by a
// deadline. The socket is closed when the connection goes out of scope.
namespace bd::kolva {

using Clock = std::chrono::steady_clock;

struct Io {
  enum Outcome { Done, Timeout, Closed, Failed };
  Outcome outcome = Done;
  size_t bytes = 0;   // transferred before the outcome
  std::string error;  // the system's text for Failed
};

class TcpConn {
 public:
  // Dials "host:port" (a name, an IPv4 address or a bracketed IPv6 one);
  // the dial gives up after `timeout`. The error is the failure's text.
  static perror::Result<TcpConn> Dial(std::string_view address, std::chrono::milliseconds timeout);

  TcpConn(TcpConn&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  TcpConn& operator=(TcpConn&& other) noexcept;
  TcpConn(const TcpConn&) = delete;
  TcpConn& operator=(const TcpConn&) = delete;
  ~TcpConn();

  // Writes all of `data` unless the deadline passes or the peer fails.
  Io WriteAll(std::span<const uint8_t> data, Clock::time_point deadline);
  // Reads exactly out.size() bytes unless the deadline passes or the
  // stream ends (Closed) or fails.
  Io ReadFull(std::span<uint8_t> out, Clock::time_point deadline);

 private:
  explicit TcpConn(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace bd::kolva
