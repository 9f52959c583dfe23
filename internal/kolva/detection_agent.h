#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "internal/kolva/result.h"
#include "internal/logger/logger.h"
#include "internal/netio/tcp_conn.h"
#include "internal/packet/request.h"
#include "internal/packet/response.h"
#include "internal/perror/perror.h"
#include "internal/tasks/progress.h"

// The client of one coin server for the length of one operation: it sends
// one prepared request, checks the answer, reports one unit of progress and
// hands one Result to the fan-out. It never retries and never judges what an
// answer means.
namespace bd::kolva {

using netio::Clock;
using netio::Io;
using netio::TcpConn;

class Transport;

class DetectionAgent {
 public:
  int index = 0;
  tasks::ProgressChannel progressChannel;  // may be null: no progress
  // "host:port" copied from the active server list when the agent was
  // made; empty when the server was excluded then.
  std::string ActiveURL;
  int64_t Timeout = config::DEFAULT_BASE_TIMEOUT_MS;  // ms, set per command
  std::string CurrentContext;  // the current command's name, for the logs

  void SetTimeout(int64_t ms) { Timeout = ms; }
  void SetContext(std::string name) { CurrentContext = std::move(name); }

  // The exchange through the installed transport when there is one
  // (transport_seam.h), else over HTTPS in HTTP mode, else over TCP; then
  // one progress message (when `sendProgress`), then exactly one Result on
  // `done`.
  void SendRequest(const logger::Context& ctx, const packet::RequestPacket& request, ResultQueue& done,
                   bool sendProgress) const;
  Result SendRequestCommon(const logger::Context& ctx, const packet::RequestPacket& request) const;
  Result SendRequestHTTP(const logger::Context& ctx, const packet::RequestPacket& request) const;
  Result SendRequestVia(const logger::Context& ctx, const packet::RequestPacket& request,
                        Transport& transport) const;

  // ERROR_KOLVA_UNAVAILABLE "KOLVA is Marked as Unavailable" without an
  // address, ERROR_CONNECT "Failed to Dial: ..." when the dial fails or times
  // out.
  perror::Result<TcpConn> InitTCPConn(const logger::Context& ctx) const;

  // One "running" message of one unit naming this server.
  void SendProgress() const;
  // Logs the bytes read and the milliseconds since `start`; returns those.
  int64_t RecordTimeBytes(const logger::Context& ctx, Clock::time_point start, size_t bytes) const;

  perror::Result<packet::Bytes> SerializePacket(const logger::Context& ctx,
                                                const packet::RequestPacket& request) const;
  perror::Result<packet::Response> ParseResponse(const logger::Context& ctx, const packet::RequestPacket& request,
                                                 std::span<const uint8_t, packet::kResponseHeaderSize> header) const;
  perror::Result<> ValidateChallenge(const logger::Context& ctx, const packet::RequestPacket& request,
                                     const std::array<uint8_t, 16>& hash) const;

  // Debug and error lines behind "KOLVA<index> command <name>, ".
  template <class... A>
  void log(const logger::Context& ctx, logger::Fmt f, const A&... a) const {
    const std::string text = Prefix() + std::string(f.text);
    logger::L(ctx).ChangeDeep(f.loc).Debugf(text, a...);
  }
  template <class... A>
  void logError(const logger::Context& ctx, logger::Fmt f, const A&... a) const {
    const std::string text = Prefix() + std::string(f.text);
    logger::L(ctx).ChangeDeep(f.loc).Errorf(text, a...);
  }

 private:
  std::string Prefix() const;
  // The body check shared by both transports: trailer, decryption, proof.
  Result Finish(const logger::Context& ctx, const packet::RequestPacket& request, packet::Response response,
                Clock::time_point start, size_t bytesRead) const;
  // The same for an answer that came whole in one piece (HTTPS, an
  // installed transport): its header read and its length checked first.
  Result FinishWhole(const logger::Context& ctx, const packet::RequestPacket& request,
                     std::span<const uint8_t> answer, Clock::time_point start) const;
};

#ifdef BD_KILL_POINTS
// Test builds only (app/kill_point.h): called on an agent's thread right
// after its request has been written whole to its server over TCP, before
// the answer is read, with the request's command code. Set it before any
// operation starts.
void SetRequestSentHook(void (*hook)(uint8_t command));
#endif

// Agent `index`, its address copied under the server list's mutex.
DetectionAgent NewDetectionAgent(int index, tasks::ProgressChannel progressChannel);

// A failed Result of `code` for server `index`.
Result FailedResult(int index, config::RequestResult code);

}  // namespace bd::kolva
