#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/perror/perror.h"
#include "tests/support/chat_frame.h"
#include "tests/support/testnet.h"

// The local chat network: 25 chat servers on 127.0.0.1, each answering
// over TCP and over WebSocket with TLS (a certificate of the test CA) on a
// port of its own, with an in-memory ledger of chat coins and fault
// switches. It speaks the chat servers' frames as their tables give them
// (chat_frame.h) and shares no code with the wallet's chat client.
//
// Commands are handlers registered by command code; the network starts
// with echo (4), detect (1), free identity (30), tickets (11) and fix
// (50). Later commands register theirs with Register.
namespace bd::testnet::chat {

// One server's chat coins: serial number -> authenticity number.
class Ledger {
 public:
  std::optional<Number> Get(uint32_t sn) const;
  void Set(uint32_t sn, const Number& an);
  size_t Size() const;

 private:
  mutable std::mutex mu_;
  std::map<uint32_t, Number> coins_;
};

// How one server misbehaves; every switch acts on the next requests, over
// both transports.
struct Faults {
  bool down = false;      // both ports refuse connections
  bool silent = false;    // read the request, never answer, hold the connection
  std::chrono::milliseconds delay{0};  // slow: wait this long before answering
  bool wrongIndex = false;  // byte 0 names the next server
  bool wrongEcho = false;   // byte 6 is not the request's echo byte
  int status31 = 0;         // the next n requests are answered 31 (damaged), unprocessed
  std::optional<uint8_t> status;  // the status byte, whatever the command said (64, 251, ...)
  // Only the first n bytes of the answer go out, and then (TCP) the
  // connection closes; over WebSocket the message is those n bytes.
  std::optional<size_t> shortAnswer;
  // Bytes 9-11 of the answer say this size, whatever it is.
  std::optional<uint32_t> sizeField;
  // TCP: the first n bytes go out, then nothing more while the connection
  // is held, so the size field promises more than comes.
  std::optional<size_t> stallAfter;
  // TCP: the answer in two writes, the first of `splitAt` bytes.
  std::optional<size_t> splitAt;
};

// What a handler sees: the checked frame.
struct Request {
  RequestFrame frame;
  bool websocket = false;
};

// A handler's answer: its status and the body after the 12-byte header.
struct Answer {
  uint8_t status = 0;
  Bytes body;
};

struct ServerView {
  int index = 0;
  Ledger& ledger;
};

using Handler = std::function<Answer(ServerView, const Request&)>;

struct Options {
  TlsFiles tls;  // the certificate of the WebSocket ports
  // 0: ephemeral ports; else server i's TCP port is basePort + i and its
  // WebSocket port basePort + 25 + i.
  uint16_t basePort = 0;
};

class Network {
 public:
  static perror::Result<std::unique_ptr<Network>> Start(Options options);
  ~Network();
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  // Closes every port and ends every connection; idempotent.
  void Stop();

  // "127.0.0.1:port" of the TCP ports and the WebSocket ports, index = server.
  std::vector<std::string> Addresses() const;
  std::vector<int> WebSocketPorts() const;

  Ledger& LedgerOf(int server);
  // The coin on every server, one number each (32 hex digits).
  perror::Result<> Seed(uint32_t sn, const std::array<std::string, kServers>& ans);

  void SetFaults(int server, Faults faults);
  void ClearFaults();

  void Register(uint16_t code, Handler handler);

  // What server `server` answers to these request bytes, without faults.
  Bytes AnswerTo(int server, std::span<const uint8_t> request, bool websocket = false);

  // Requests addressed to a server that reached it whole (both
  // transports), and the bytes of the last one as they came.
  int Requests(int server) const;
  Bytes LastRequest(int server) const;
  void ResetCounters();

  struct Impl;

 private:
  explicit Network(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The handlers the network starts with.
void RegisterEchoCommand(Network& net);
void RegisterDetectCommand(Network& net);
void RegisterFreeIdCommand(Network& net);

// Tickets and the fix of one coin on one server (11, 50).
void RegisterTicketCommands(Network& net);

}  // namespace bd::testnet::chat
