#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "internal/perror/perror.h"
#include "tests/support/frame.h"

// The local test network: 25 coin servers on 127.0.0.1, each with its own
// in-memory ledger and its own fault switches. It answers over TCP and,
// when given a certificate, over HTTPS POST "/service/kolvax" as well. It
// decrypts requests and encrypts answers as a real server does.
//
// Commands are handlers registered by (group, code). The network starts with
// the status group and Echo, Detect and Pown; a test adds the other groups it
// needs (RegisterServiceCommands, Issuer::Install), and may replace any
// handler with its own.
//
// In process (Options::inProcess) the network opens no port and starts no
// thread: requests reach a server only through Exchange, which a transport
// of the wallet's server agents calls (in_process_transport.h), so that a
// whole operation costs no connection.
namespace bd::testnet {

inline constexpr int kServers = 25;

using Number = std::array<uint8_t, 16>;

// Decodes 32 hex digits; none for anything else.
std::optional<Number> NumberFromHex(std::string_view hex);
std::string NumberToHex(const Number& n);

// One server's coins: (denomination, serial number) -> authenticity number.
// It remembers every number it ever held for a coin, and which coins an
// exchange gave up, so that a test can tell a number the server held from
// one nobody ever had.
class Ledger {
 public:
  std::optional<Number> Get(uint8_t denomination, uint32_t sn) const;
  void Set(uint8_t denomination, uint32_t sn, const Number& an);
  size_t Size() const;
  // Whether the server held the coin under this number at any time.
  bool EverHeld(uint8_t denomination, uint32_t sn, const Number& an) const;
  // The coin is given up in an exchange: it stays under a number nobody
  // knows, drawn here, and counts as retired until it is set anew.
  void Retire(uint8_t denomination, uint32_t sn);
  bool Retired(uint8_t denomination, uint32_t sn) const;
  struct Entry {
    uint8_t denomination;
    uint32_t sn;
    Number an;
    bool operator==(const Entry&) const = default;
  };
  // Every coin the server holds, by denomination and serial number.
  std::vector<Entry> Entries() const;

 private:
  mutable std::mutex mu_;
  std::map<std::pair<uint8_t, uint32_t>, Number> coins_;
  std::map<std::pair<uint8_t, uint32_t>, std::vector<Number>> history_;
  std::set<std::pair<uint8_t, uint32_t>> retired_;
};

// How one server misbehaves. Every switch acts on the next requests.
struct Faults {
  bool refuse = false;             // the port refuses connections (HTTPS: status 503)
  bool silent = false;             // accept, then never read nor answer
  bool closeBeforeHeader = false;  // read the request, close without a byte
  bool closeInsideHeader = false;  // close after 16 header bytes
  bool truncateBody = false;       // declare 16 body bytes more than are sent, then close
  bool wrongIndex = false;         // byte 0 names the next server
  bool wrongEcho = false;          // bytes 6 and 7 inverted
  bool sizeOne = false;            // declare a body size of 1 and send no body
  bool missingTrailer = false;     // the body's last two bytes are not ">>"
  bool badProof = false;           // one bit of the proof flipped
  std::optional<uint8_t> status;   // the status byte, whatever the command said
  std::chrono::milliseconds delay{0};  // before the answer
  bool splitWrites = false;        // header in two writes, then the body, with pauses
  bool noWork = false;             // answer "all pass" without reading the ledger or the body
  // Apply the request, then never answer: hold the connection until the
  // client gives up (over HTTPS, answer 503 after the longest wait).
  bool unanswered = false;
  // Refuse the request outright: answer "all fail" without applying it,
  // as a server that does not take the coins answers.
  bool decline = false;
  // When set, the switches after `silent` act on requests of this (group,
  // command) alone; `refuse` and `silent` act before a request is read.
  std::optional<std::pair<uint8_t, uint8_t>> onlyCommand;
};

// What a command handler sees: the header, the checked challenge and the
// decrypted body.
struct Request {
  RequestHead head;
  std::array<uint8_t, 16> challenge{};
  Bytes body;
  // The server refuses the first coin of the request (Refusal::FirstCoin):
  // a command that moves coins one by one leaves that coin as it is and
  // fails it, and carries out the others.
  bool refuseFirstCoin = false;
};

// Whether a command moves coins: pown, fix, the locker's store and remove,
// break and join, shard switch and pick-up. The others only tell.
bool MovesCoins(uint8_t group, uint8_t command);

// How a server refuses to move coins in an in-process exchange (Exchange).
// Only the commands that move coins refuse (pown, fix, the locker's store
// and remove, break and join, shard switch and pick-up); every other
// command is answered as usual, so a refusal is never a false verdict
// about a coin.
enum class Refusal {
  None,
  All,        // "all fail", nothing applied
  FirstCoin,  // the first coin refused, the others carried out; a command
              // that takes its coins as one (a sum, an exchange) is refused whole
};

// A handler's answer: its status and its plain body without the trailer
// (empty for a header-only answer).
struct Answer {
  uint8_t status = 0;
  Bytes body;
};

struct ServerView {
  int index = 0;
  Ledger& ledger;
};

using Handler = std::function<Answer(ServerView, const Request&)>;

struct TlsFiles {
  std::string certFile;  // PEM chain of the server
  std::string keyFile;   // PEM private key
};

struct Options {
  // 0: every server on an ephemeral port; else server i on basePort + i.
  uint16_t basePort = 0;
  // When set, each server also answers HTTPS on a port of its own.
  std::optional<TlsFiles> tls;
  // No ports and no threads: requests reach the servers only through
  // Exchange, and Addresses() names them "in-process:<index>".
  bool inProcess = false;
  // SO_RCVBUF of the TCP ports in bytes (0: the system's). A small buffer
  // lets a silent server stall a large request's write.
  int receiveBufferBytes = 0;
  // Every Echo is answered this much later, whatever the faults. The wallet
  // leaves out a server whose echo lags the others by more than their mean
  // and two deviations; on a loaded machine a few milliseconds of lag are
  // common, and a floor of tens of milliseconds under every echo keeps them
  // inside that margin.
  std::chrono::milliseconds echoDelay{0};
};

// Status codes the servers send.
inline constexpr uint8_t kStatusInvalidKolva = 18;
inline constexpr uint8_t kStatusInvalidCommand = 24;
inline constexpr uint8_t kStatusInvalidLength = 32;
inline constexpr uint8_t kStatusInvalidEnd = 33;
inline constexpr uint8_t kStatusEncryption = 34;
// A request of the administrator whose key is not the servers' (the issuer's
// commands, ShowStats).
inline constexpr uint8_t kStatusFailedAuth = 64;
inline constexpr uint8_t kStatusAllPass = 241;
inline constexpr uint8_t kStatusAllFail = 242;
inline constexpr uint8_t kStatusMix = 243;
inline constexpr uint8_t kStatusSuccess = 250;

class Network {
 public:
  static perror::Result<std::unique_ptr<Network>> Start(Options options = {});
  ~Network();
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  // Closes every port and ends every connection; idempotent.
  void Stop();

  // "127.0.0.1:port" of the TCP ports, index = server.
  std::vector<std::string> Addresses() const;
  // "127.0.0.1:port" of the HTTPS ports (empty without TLS).
  std::vector<std::string> HttpsHosts() const;

  Ledger& LedgerOf(int server);
  // The coin on every server, one number each (32 hex digits, or the 16
  // bytes of each of the 25).
  perror::Result<> Seed(uint8_t denomination, uint32_t sn, const std::array<std::string, kServers>& ans);
  perror::Result<> Seed(uint8_t denomination, uint32_t sn, std::span<const Number> ans);

  void SetFaults(int server, Faults faults);
  void ClearFaults();

  void Register(uint8_t group, uint8_t command, Handler handler);
  // The handler of a command, so that a test can wrap it; none when there
  // is none.
  std::optional<Handler> HandlerOf(uint8_t group, uint8_t command) const;

  // Finds the key of a locker that server `server` knows by the key's first
  // five bytes, which a request keyed with a locker key (EN 2) names in its
  // denomination and serial-number fields. Without a finder, or when it
  // finds none, such a request is answered with an encryption error.
  using LockerKeyFinder = std::function<std::optional<Number>(int server, uint8_t denomination, uint32_t sn)>;
  void SetLockerKeyFinder(LockerKeyFinder finder);

  // What server `server` answers to these request bytes, without faults.
  Bytes AnswerTo(int server, std::span<const uint8_t> request);
  // The same for a request that reaches the server (it counts in
  // Requests), refused as `refusal` says.
  Bytes Exchange(int server, std::span<const uint8_t> request, Refusal refusal = Refusal::None);

  // Requests that reached each server whole, and the order they came in.
  int Requests(int server) const;
  // The bytes of the last request that reached a server whole, as they came.
  Bytes LastRequest(int server) const;
  std::vector<int> Arrivals() const;
  // The most requests that were being answered at the same moment.
  int MaxConcurrent() const;
  void ResetCounters();

  struct Impl;

 private:
  explicit Network(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The handlers the network starts with (one file per command group).
void RegisterStatusCommands(Network& net);
void RegisterAuthCommands(Network& net);

}  // namespace bd::testnet
