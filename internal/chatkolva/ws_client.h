#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "internal/chatkolva/frame.h"
#include "internal/netio/interrupt.h"
#include "internal/netio/tcp_conn.h"
#include "internal/perror/perror.h"

// One WebSocket connection over TLS to "wss://host:port/", for one exchange
// of binary messages. The server's certificate is verified by the platform's
// rules (or against TRUST_STORE_FILE) for `host`; the connection goes
// through the proxy that the environment names, if any. Every step has a
// deadline and also ends when `stop` fires. Errors are plain texts.
namespace bd::chatkolva {

// The opening handshake's limit: TCP (and proxy), TLS and the upgrade
// together. Tests shorten it.
inline std::atomic<int64_t> WS_HANDSHAKE_TIMEOUT_MS{45000};

// The largest message taken: a whole answer, whose size field has 24 bits.
inline constexpr size_t kMaxWebSocketMessage = kAnswerHeaderSize + 0xFFFFFF;

class WsConnection {
 public:
  explicit WsConnection(const netio::Interrupt* stop = nullptr);
  ~WsConnection();
  WsConnection(const WsConnection&) = delete;
  WsConnection& operator=(const WsConnection&) = delete;

  // The TCP connection (to the proxy and through its tunnel, when there is
  // one), the TLS handshake and the WebSocket upgrade, all before `deadline`.
  perror::Result<> Open(std::string_view host, uint16_t port, netio::Clock::time_point deadline);
  // One binary message.
  perror::Result<> Send(std::span<const uint8_t> message, netio::Clock::time_point deadline);

  struct Received {
    enum Kind { Message, Failed, Timeout } kind = Failed;
    Bytes data;
    std::string error;
  };
  // One message (of at most kMaxWebSocketMessage bytes).
  Received Receive(netio::Clock::time_point deadline);
  // The close message with status 1000 and no reason; errors are ignored.
  void Close(netio::Clock::time_point deadline);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace bd::chatkolva
