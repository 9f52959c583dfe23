#include "internal/chatkolva/agent.h"
#include "internal/chatkolva/server_lists.h"
#include "internal/chatkolva/ws_client.h"

// The WebSocket exchange: a connection of its own to the server's WebSocket
// port, one binary message each way. The answer is taken as it came once it
// holds its 12-byte header; over WebSocket nothing more of it exists.
namespace bd::chatkolva {

namespace {
// The close message after the answer is a courtesy: it never holds a
// request longer than this.
constexpr std::chrono::milliseconds kCloseLimit{2000};
}  // namespace

Result DetectionAgent::SendWS(const logger::Context& ctx, const Bytes& request, Clock::time_point start,
                              const netio::Interrupt* stop) {
  Result r;
  log(ctx, "We need to call WebSocket to use SSL/TLS for this service.");
  // The monitor may have excluded the server since the set was made.
  const std::string address = ChatLists.ActiveAddress(index);
  if (address.empty()) {
    log(ctx, "This KOLVA is not available. Websocket connection is impossible");
    r.ErrCode = config::REMOTE_RESULT_ERROR_SKIPPED;
    return r;
  }
  const std::string host = address.substr(0, address.find(':'));
  const int port = ChatLists.WSPort(index);
  log(ctx, "Websocket host %s:%d", host, port);

  r.ErrCode = config::REMOTE_RESULT_ERROR_COMMON;
  if (port < 1 || port > 65535) {
    logError(ctx, "Failed to dial websocket proxy: %s", "invalid port " + std::to_string(port));
    return r;
  }
  WsConnection ws(stop);
  const auto handshakeEnd = Clock::now() + std::chrono::milliseconds(WS_HANDSHAKE_TIMEOUT_MS.load());
  if (auto ok = ws.Open(host, static_cast<uint16_t>(port), handshakeEnd); !ok) {
    logError(ctx, "Failed to dial websocket proxy: %s", ok.error().Text());
    return r;
  }
  log(ctx, "Connected to WebSocket");
  log(ctx, "Sending data to websocket proxy");
  const auto timeout = std::chrono::milliseconds(Timeout);
  if (auto ok = ws.Send(request, Clock::now() + timeout); !ok) {
    logError(ctx, "Failed to send data to the websocket proxy: %s", ok.error().Text());
    return r;
  }
  log(ctx, "Waiting for websocket response");
  WsConnection::Received got = ws.Receive(Clock::now() + timeout);
  log(ctx, "Done waiting");
  if (got.kind == WsConnection::Received::Timeout) {
    r.ErrCode = config::REMOTE_RESULT_ERROR_TIMEOUT;
    return r;
  }
  if (got.kind == WsConnection::Received::Failed) {
    logError(ctx, "Failed to read message from websocket: %s", got.error);
    logError(ctx, "Empty response from the websocket");
    return r;
  }
  log(ctx, "Received a message of %d bytes", got.data.size());
  const int64_t took = RecordTimeBytes(ctx, start, got.data.size());
  ws.Close(Clock::now() + std::min<std::chrono::milliseconds>(timeout, kCloseLimit));
  if (got.data.empty()) {
    logError(ctx, "Empty response from the websocket");
    return r;
  }
  if (got.data.size() < kAnswerHeaderSize) {
    logError(ctx, "Response of %d bytes is shorter than a header", got.data.size());
    return r;
  }
  log(ctx, "Success");
  r.ErrCode = config::REMOTE_RESULT_ERROR_NONE;
  r.Message = "OK";
  r.Data = std::move(got.data);
  r.RequestTime = took;
  return r;
}

}  // namespace bd::chatkolva
