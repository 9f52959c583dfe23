#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "internal/netio/interrupt.h"
#include "internal/perror/perror.h"

// One TCP connection to a server, every operation bounded by a deadline and,
// when one is given, ended early by an Interrupt. The socket is closed when
// the connection goes out of scope.
namespace bd::netio {

using Clock = std::chrono::steady_clock;

struct Io {
  // Interrupted: the Interrupt fired before the operation finished.
  enum Outcome { Done, Timeout, Closed, Failed, Interrupted };
  Outcome outcome = Done;
  size_t bytes = 0;   // transferred before the outcome
  std::string error;  // the system's text for Failed
};

class TcpConn {
 public:
  // Dials "host:port" (a name, an IPv4 address or a bracketed IPv6 one);
  // the dial gives up after `timeout` or once `stop` fires. The error is the
  // failure's text.
  static perror::Result<TcpConn> Dial(std::string_view address, std::chrono::milliseconds timeout,
                                      const Interrupt* stop = nullptr);

  TcpConn(TcpConn&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  TcpConn& operator=(TcpConn&& other) noexcept;
  TcpConn(const TcpConn&) = delete;
  TcpConn& operator=(const TcpConn&) = delete;
  ~TcpConn();

  // Writes all of `data` unless the deadline passes or the peer fails.
  Io WriteAll(std::span<const uint8_t> data, Clock::time_point deadline, const Interrupt* stop = nullptr);
  // Reads exactly out.size() bytes unless the deadline passes or the
  // stream ends (Closed) or fails.
  Io ReadFull(std::span<uint8_t> out, Clock::time_point deadline, const Interrupt* stop = nullptr);
  // Reads what has arrived, at least one byte and at most out.size(),
  // waiting until the deadline for the first one.
  Io ReadSome(std::span<uint8_t> out, Clock::time_point deadline, const Interrupt* stop = nullptr);

 private:
  explicit TcpConn(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace bd::netio
