#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "internal/chatkolva/frame.h"
#include "internal/chatkolva/result.h"
#include "internal/config/constants.h"
#include "internal/logger/logger.h"
#include "internal/netio/interrupt.h"
#include "internal/netio/tcp_conn.h"
#include "internal/perror/perror.h"
#include "internal/tasks/progress.h"

// One chat server within one command operation. The agent sends the one
// request that the command framed for its server, over TCP or over a
// WebSocket with TLS, checks the answer and reports exactly one Result. A
// TCP connection stays open after the answer, so that a status parser can
// read further bytes of the same answer (ReadBytes).
//
// An agent is written only by the thread that runs its request; the server
// set reads it after that thread has ended.
namespace bd::chatkolva {

using netio::Clock;

// One TCP read takes at most this much; ReadBytes returns at most the other.
inline constexpr size_t kTcpReadChunk = 786432;
inline constexpr size_t kReadBytesLimit = 3145680;

class DetectionAgent {
 public:
  int index = 0;
  tasks::ProgressChannel progressChannel;  // null: no progress messages
  // "ip:port" as copied from the active list when the set was made; empty
  // when the server was excluded then.
  std::string ActiveURL;
  int64_t Timeout = config::DEFAULT_BASE_TIMEOUT_MS;  // ms, set by the fan-out
  std::string CurrentContext;                          // the command's name, for the logs

  void SetTimeout(int64_t ms) { Timeout = ms; }
  void SetContext(std::string name) { CurrentContext = std::move(name); }

  // Sends the request (after writing its length field) over TCP, or over
  // WebSocket with `websocket`, and puts exactly one Result on `done`. With
  // `sendProgress` the TCP path reports one unit of progress first. Every
  // wait also ends once `stop` fires (the result is then dropped by the
  // caller, whatever it says).
  void SendTCPRequest(const logger::Context& ctx, Bytes request, size_t expectedBodyLength, ResultQueue& done,
                      bool sendProgress, bool websocket, const netio::Interrupt* stop = nullptr);

  // Opens `conn` to ActiveURL, bounded by Timeout: 4167 "KOLVA is Marked as
  // Unavailable" without an address, 4167 "Failed to Dial: ..." otherwise.
  perror::Result<> InitTCPConn(const logger::Context& ctx, const netio::Interrupt* stop = nullptr);

  // At least n (at most 3145680) further bytes of the open connection,
  // fewer when the stream ends first; the request's read deadline still
  // applies. ErrCode 1 on that deadline, 2 on any other failure or without
  // an open connection.
  Result ReadBytes(const logger::Context& ctx, size_t n);

  // One "running" message of one unit naming this server, when the agent
  // has a progress queue.
  void SendProgress() const;
  // Milliseconds since `start`, logged with the byte count.
  int64_t RecordTimeBytes(const logger::Context& ctx, Clock::time_point start, size_t bytes) const;

  bool HasConnection() const { return conn_.has_value(); }

  // Debug and error lines behind "KOLVA<index> command <name>, ".
  template <class... A>
  void log(const logger::Context& ctx, logger::Fmt f, const A&... a) const {
    logger::L(ctx).ChangeDeep(f.loc).Debugf(Prefix() + std::string(f.text), a...);
  }
  template <class... A>
  void logError(const logger::Context& ctx, logger::Fmt f, const A&... a) const {
    logger::L(ctx).ChangeDeep(f.loc).Errorf(Prefix() + std::string(f.text), a...);
  }

 private:
  std::string Prefix() const;
  Result SendTCP(const logger::Context& ctx, const Bytes& request, size_t expectedBodyLength, bool sendProgress,
                 Clock::time_point start, const netio::Interrupt* stop);
  Result SendWS(const logger::Context& ctx, const Bytes& request, Clock::time_point start,
                const netio::Interrupt* stop);

  std::optional<netio::TcpConn> conn_;
  Clock::time_point readDeadline_{};
};

}  // namespace bd::chatkolva
