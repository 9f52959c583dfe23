/*
 * Plays a whole network of coin servers on the loopback address for tests, over TCP, optionally
 * over HTTPS, or by direct calls in the same process. A request goes through Server::Process,
 * which opens it, runs the handler registered for its group and command against that server's own
 * ledger, and builds the answer; over TCP and HTTPS, Bend then damages the finished bytes as the
 * server's faults ask. Network::Impl holds what the servers share: handlers, counters and an
 * eventfd that ends their waits. Handlers are registered before the servers start, and
 * Network::Stop raises the stop signal before it joins their threads.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <fstream>
#include <random>
#include <thread>

#include <httplib.h>

#include "tests/support/running_servers.h"
#include "tests/support/testnet.h"

namespace bd::testnet {

namespace {

constexpr int kBacklog = 128;
// How long a connection may take to deliver its request.
constexpr int kRequestReadMs = 10000;
// The pause between the pieces of a split answer.
constexpr std::chrono::milliseconds kSplitPause{15};
// The longest a silent HTTPS handler holds its answer back.
constexpr std::chrono::seconds kSilentHttpsLimit{60};

// Reads errno when called, so it has to come before another system call, such as a close, that
// could change it.
std::string Errno(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// cpp-httplib, a system library built without the thread checker, builds a
// table of method names on the first request line it parses in a process,
// behind a guard that its own code tests; the thread checker does not see
// that guard and takes the first reads of the table by another server's
// threads for a race with the thread that built it. One request served by
// a server of its own, whose threads are joined before the network's
// servers start theirs, builds the table first.
void ParseOneRequestFirst() {
  // One flag for the process: a second network with TLS skips the warm-up.
  static std::once_flag once;
  std::call_once(once, [] {
    httplib::Server server;
    server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    const int port = server.bind_to_any_port("127.0.0.1");
    // A plain return still counts as done for call_once, so a failed bind is not tried again.
    if (port <= 0) return;
    // The wait for is_running below matters: a stop issued before the listener runs would be lost,
    // and the join would then hang.
    std::thread listener([&server] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The result is ignored, since the parsing of one request line is the whole purpose.
    httplib::Client("127.0.0.1", port).Get("/");
    server.stop();
    listener.join();
  });
}

// Hands the caller an open listening descriptor to close. SO_REUSEADDR lets a server coming back
// from refusing bind its port again while its old, shut-down socket still holds it. Port 0 leaves
// the choice to the kernel.
perror::Result<int> ListenOn(uint16_t port, int receiveBuffer) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return perror::FailPlain(Errno("socket"));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Set before listen, so that accepted sockets inherit it.
  if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, kBacklog) != 0) {
    // The message is built before the close, which may overwrite errno.
    std::string e = Errno("bind 127.0.0.1:" + std::to_string(port));
    ::close(fd);
    return perror::FailPlain(e);
  }
  return fd;
}

// Whether nothing holds the port, not even a closed or refusing socket: a
// probe without SO_REUSEADDR cannot bind beside any of them.
bool Unheld(uint16_t port) {
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Without a socket nothing can be proved, so the port counts as held and Listen tries another.
  if (probe < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // True only for this moment: the probe is closed again, and someone else may take the port
  // before ListenOn binds it.
  const bool free = ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(probe);
  return free;
}

// The first port of the system's range for ports bound as "any".
int EphemeralLow() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  // An unreadable file gives 0, which makes Listen fall back to a port of the kernel's choice.
  return range >> low ? low : 0;
}

// A listening socket on the port; port 0 picks a free one. A refusing
// server shuts its listening down and later listens on its port again: in
// between, a socket that another test binds as "any" with SO_REUSEADDR could
// be given that port and answer for this server. Free ports are therefore
// taken below the system's range for "any", where the kernel hands out none,
// each one checked unheld by a probe first.
perror::Result<int> Listen(uint16_t port, int receiveBuffer) {
  // A given port is taken as it is, without a probe: a server that ends its refusing must come
  // back on the port its clients know.
  if (port != 0) return ListenOn(port, receiveBuffer);
  constexpr int kLowest = 10000;
  const int high = EphemeralLow();
  // With a range that starts at 32768, candidates run from 10000 to 32767. A start of 10500 leaves
  // only 500 ports and an unreadable one gives a negative difference; both go to the kernel's
  // choice.
  if (high - kLowest < 1000) return ListenOn(0, receiveBuffer);
  // Seeded from the random device, so that test processes running side by side do not walk through
  // the same candidates.
  thread_local std::mt19937 pick{std::random_device{}()};
  std::uniform_int_distribution<int> within(kLowest, high - 1);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const auto candidate = static_cast<uint16_t>(within(pick));
    if (!Unheld(candidate)) continue;
    // A bind that fails although the probe succeeded just moves on to the next candidate.
    if (auto fd = ListenOn(candidate, receiveBuffer)) return fd;
  }
  return ListenOn(0, receiveBuffer);
}

// Needed after a bind to port 0, where only the kernel knows the number it gave. The port is
// stored in network byte order, hence ntohs.
uint16_t PortOf(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

// How a command moves coins, for a server that refuses to (Refusal).
enum class Moves { Nothing, AsOne, OneByOne };

// Group and command are packed into one number, the group in the high byte: group 8, command 84
// gives 8 * 256 + 84 = 2132. Register and HandlerFor build their keys the same way. A coin-moving
// command missing here is answered normally by a server told to refuse.
Moves MovesOf(uint8_t group, uint8_t command) {
  switch (group << 8 | command) {
    case 1 << 8 | 20:  // Pown
    case 2 << 8 | 80:  // Fix
    case 8 << 8 | 84:  // the locker's Remove
      return Moves::OneByOne;
    case 8 << 8 | 82:    // StoreSum: one sum proves the batch
    case 9 << 8 | 92:    // Break
    case 9 << 8 | 93:    // Join
    case 10 << 8 | 170:  // SwitchShard: one sum proves the coins
    case 10 << 8 | 171:  // Pickup
      return Moves::AsOne;
    default:
      return Moves::Nothing;
  }
}

}  // namespace

// Asks the same table as Process, so a caller's idea of which commands a refusal touches cannot
// drift from the server's.
bool MovesCoins(uint8_t group, uint8_t command) { return MovesOf(group, command) != Moves::Nothing; }

// Takes exactly 32 digits in either case, with no prefix or spaces; one bad character rejects the
// whole text. The first digit of a pair is the high half: "a5" becomes 10 * 16 + 5 = 165.
std::optional<Number> NumberFromHex(std::string_view hex) {
  if (hex.size() != 32) return std::nullopt;
  Number n{};
  for (size_t i = 0; i < 16; ++i) {
    auto nib = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int hi = nib(hex[2 * i]);
    const int lo = nib(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    n[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return n;
}

// Writes lower case, high half first, so NumberFromHex turns the result back into the same number.
std::string NumberToHex(const Number& n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : n) {
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 15]);
  }
  return s;
}

// Returns a copy taken under the lock. A retired coin still yields a number, the random one that
// Retire put there, so ask Retired to tell the two apart.
std::optional<Number> Ledger::Get(uint8_t denomination, uint32_t sn) const {
  std::lock_guard lock(mu_);
  auto it = coins_.find({denomination, sn});
  if (it == coins_.end()) return std::nullopt;
  return it->second;
}

// Changes the current number, the history and the retired mark under one lock, so other threads
// see them change together. Setting a retired coin brings it back into use.
void Ledger::Set(uint8_t denomination, uint32_t sn, const Number& an) {
  std::lock_guard lock(mu_);
  coins_[{denomination, sn}] = an;
  history_[{denomination, sn}].push_back(an);
  retired_.erase({denomination, sn});
}

// Searches the numbers given through Set, the current one included. The random number of a retired
// coin is not in the history and is not found here.
bool Ledger::EverHeld(uint8_t denomination, uint32_t sn, const Number& an) const {
  std::lock_guard lock(mu_);
  const auto it = history_.find({denomination, sn});
  return it != history_.end() && std::find(it->second.begin(), it->second.end(), an) != it->second.end();
}

// Keeps the coin in the ledger but gives it 16 random bytes, so that holders of the former number
// no longer match. A coin not yet known is added. The bytes are drawn before the lock is taken, to
// hold it briefly.
void Ledger::Retire(uint8_t denomination, uint32_t sn) {
  std::random_device rd;
  Number nobodys{};
  for (auto& b : nobodys) b = static_cast<uint8_t>(rd());
  std::lock_guard lock(mu_);
  coins_[{denomination, sn}] = nobodys;
  retired_.insert({denomination, sn});
}

bool Ledger::Retired(uint8_t denomination, uint32_t sn) const {
  std::lock_guard lock(mu_);
  return retired_.contains({denomination, sn});
}

// Counts retired coins too, as they keep their place in the ledger.
size_t Ledger::Size() const {
  std::lock_guard lock(mu_);
  return coins_.size();
}

// A snapshot: changes made to the ledger afterwards do not show in the returned list.
std::vector<Ledger::Entry> Ledger::Entries() const {
  std::lock_guard lock(mu_);
  std::vector<Entry> out;
  out.reserve(coins_.size());
  for (const auto& [key, an] : coins_) out.push_back({key.first, key.second, an});
  return out;
}

// ---------------------------------------------------------------------------

struct Server;

// State shared by the servers. Two locks split it: handlersMu for the handlers and the locker key
// finder, countMu for the counters. The option fields are set before a server thread exists and
// only read later, so they need no lock.
struct Network::Impl {
  RunningServer running{"the 25 coin servers (testnet::Network)"};
  std::array<std::unique_ptr<Server>, kServers> servers;
  int stopFd = -1;  // an eventfd that becomes readable once, at Stop
  std::atomic<bool> stopping{false};

  mutable std::mutex handlersMu;
  std::map<uint16_t, Handler> handlers;
  Network::LockerKeyFinder lockerKeys;
  // The finder is copied under the lock and called outside it, so a slow finder holds up nobody
  // and one that calls back into the network cannot deadlock on handlersMu.
  std::optional<Number> LockerKey(int server, uint8_t denomination, uint32_t sn) const {
    Network::LockerKeyFinder finder;
    {
      std::lock_guard lock(handlersMu);
      finder = lockerKeys;
    }
    if (!finder) return std::nullopt;
    return finder(server, denomination, sn);
  }

  mutable std::mutex countMu;
  std::array<int, kServers> requests{};
  std::array<Bytes, kServers> lastRequest;
  int receiveBufferBytes = 0;
  std::chrono::milliseconds echoDelay{0};
  bool inProcess = false;
  // How long a request's answer is held back.
  std::chrono::milliseconds Delay(const RequestHead& h, const Faults& f) const {
    // Group 0, command 0 waits for both delays: a fault delay of 50 ms and an echo delay of 20 ms
    // make 70 ms, while another command waits 50 ms.
    const bool echo = h.group == 0 && h.command == 0;
    return f.delay + (echo ? echoDelay : std::chrono::milliseconds(0));
  }
  std::vector<int> arrivals;
  int busy = 0;
  int maxBusy = 0;

  // Sleeps for `d` unless the network stops first; false when it stopped.
  bool Sleep(std::chrono::milliseconds d) const {
    // poll returns 0 only when the time ran out. Nobody reads stopFd, so once written it stays
    // readable and ends the waits of all threads, later ones included.
    pollfd p{stopFd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(d.count())) == 0;
  }
  // Returns a copy, so Register may replace a handler while a request is still running the former
  // one.
  std::optional<Handler> HandlerFor(uint8_t group, uint8_t command) const {
    std::lock_guard lock(handlersMu);
    auto it = handlers.find(static_cast<uint16_t>(group << 8 | command));
    if (it == handlers.end()) return std::nullopt;
    return it->second;
  }
  // Each call must be matched by one Answered, or busy stays too high and spoils MaxConcurrent
  // from then on.
  void Arrived(int server, const Bytes& request) {
    std::lock_guard lock(countMu);
    ++requests[server];
    lastRequest[server] = request;
    arrivals.push_back(server);
    // Counts this request as well: a second one arriving before the first is answered raises
    // maxBusy to 2.
    maxBusy = std::max(maxBusy, ++busy);
  }
  void Answered() {
    std::lock_guard lock(countMu);
    --busy;
  }
};

// The wire bytes of one answer, already bent by the faults: a list of pieces
// to write one after the other, and whether to close without finishing.
struct Wire {
  // Serve pauses between the pieces; ServeHttps joins them into one response body.
  std::vector<Bytes> pieces;
};

// One coin server: its ledger, its faults and its threads. While it runs, only the accept thread
// replaces listenFd; SetFaults hands a new socket over through pendingFd and wakes that thread
// through wakeFd, so no descriptor is closed while it is being polled. An in-process server is
// built but not started, and has neither sockets nor threads.
struct Server {
  Network::Impl& net;
  const int index;
  Ledger ledger;

  int listenFd = -1;
  uint16_t port = 0;
  int wakeFd = -1;
  std::thread acceptThread;

  std::unique_ptr<httplib::SSLServer> https;
  uint16_t httpsPort = 0;
  std::thread httpsThread;

  std::mutex mu;  // faults, refusing, pendingFd
  Faults faults;
  bool refusing = false;
  int pendingFd = -1;

  std::mutex connMu;
  struct Conn {
    std::thread thread;
    // Shared with the connection's thread, which sets it as its last step; Reap can then join
    // without waiting for a request.
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Conn> conns;

  Server(Network::Impl& n, int i) : net(n), index(i) {}

  // A copy, so one request works with one consistent set of switches even if a test changes them
  // meanwhile.
  Faults CurrentFaults() {
    std::lock_guard lock(mu);
    return faults;
  }

  void SetFaults(Faults f) {
    std::lock_guard lock(mu);
    // Acts only on a change of state; a repeated refuse finds the socket already shut down and
    // just replaces the other switches.
    if (f.refuse && !refusing) {
      // A listening socket shut down for reading refuses new connections
      // while it keeps the port.
      ::shutdown(listenFd, SHUT_RD);
      refusing = true;
    } else if (!f.refuse && refusing) {
      // The new socket listens from here on, so clients can already connect and wait in its queue
      // until the accept thread takes it over. If the bind fails, refusing stays true and a later
      // call without refuse tries again.
      auto fd = Listen(port, net.receiveBufferBytes);
      if (fd) {
        pendingFd = *fd;
        refusing = false;
        uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
      }
    }
    faults = std::move(f);
  }

  // --- the protocol ---

  Bytes Process(std::span<const uint8_t> request, const Faults& f, Refusal refusal = Refusal::None) {
    const auto started = std::chrono::steady_clock::now();
    // Callers must pass at least kHeaderSize bytes; the entry points check this or read a full
    // header first.
    const RequestHead head = ReadRequestHead(request.first<kHeaderSize>());
    const auto payload = request.subspan(kHeaderSize);

    AnswerHead ah;
    ah.server = static_cast<uint8_t>(index);
    ah.echo = {head.nonce[6], head.nonce[7]};
    Bytes body;
    // Captures by reference: the status, proof and body are taken as they stand when it is called,
    // so each early return sets its status first. The size is counted last, after encryption and
    // the end marks.
    auto finish = [&]() {
      ah.executionNs = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::steady_clock::now() - started)
                                                 .count());
      ah.bodySize = static_cast<uint32_t>(body.size());
      const auto h = WriteAnswerHead(ah);
      Bytes out(h.size() + body.size());
      std::copy(body.begin(), body.end(), std::copy(h.begin(), h.end(), out.begin()));
      return out;
    };

    const size_t n = payload.size();
    // The shortest payload is a 16-byte challenge and the two '>' marks, 18 bytes. The length is
    // tested first, as n - 2 would wrap around on an empty payload, which is what Serve passes
    // when a request came in short.
    if (n < 16 + 2 || payload[n - 2] != '>' || payload[n - 1] != '>') {
      ah.status = kStatusInvalidEnd;
      return finish();
    }
    const auto sealed = payload.first(n - 2);

    // Past this chain an empty key means encryption 0, a plain request. A missing coin, an unknown
    // locker or another encryption type has been turned away by then.
    std::optional<Number> key;
    if (head.encryption == 1) {
      key = ledger.Get(head.keyDenomination, head.keySn);
      if (!key) {
        ah.status = kStatusEncryption;
        return finish();
      }
    } else if (head.encryption == 2 && (key = net.LockerKey(index, head.keyDenomination, head.keySn))) {
      // Keyed with the key of a locker that this server knows.
    } else if (head.encryption != 0) {
      // Locker keys are known only to the locker commands.
      ah.status = kStatusEncryption;
      return finish();
    }

    // A server that does no work decrypts only what the proof needs.
    const auto toOpen = f.noWork ? sealed.first(16) : sealed;
    // The end marks were cut off above because they travel unencrypted.
    const Bytes plain = key ? Ctr(*key, head.keySn, toOpen) : Bytes(toOpen.begin(), toOpen.end());
    Request req;
    req.head = head;
    std::copy(plain.begin(), plain.begin() + 16, req.challenge.begin());
    // The proof is the key XOR the challenge, so a client holding the key can check it: key byte
    // 0x0F and challenge byte 0xF0 give 0xFF. Without a key the challenge goes back unchanged.
    // Error answers from here on carry the proof; earlier ones do not.
    for (size_t i = 0; i < 16; ++i) ah.proof[i] = key ? static_cast<uint8_t>((*key)[i] ^ req.challenge[i]) : req.challenge[i];

    if (!ChallengeIsSound(std::span<const uint8_t, 16>(req.challenge))) {
      ah.status = kStatusEncryption;
      return finish();
    }
    // Tested after the challenge, so a request that is both badly keyed and sent to the wrong
    // server reports the encryption error.
    if (head.server != index) {
      ah.status = kStatusInvalidKolva;
      return finish();
    }
    // Comes before noWork, so decline wins when both are set. Neither reaches a handler, and the
    // ledger stays as it was.
    if (f.decline) {
      ah.status = kStatusAllFail;
      return finish();
    }
    // Must return before the handler lookup: only the challenge was opened, so there is no body to
    // hand on. Even an unregistered command gets this success.
    if (f.noWork) {
      ah.status = kStatusAllPass;
      return finish();
    }
    auto handler = net.HandlerFor(head.group, head.command);
    if (!handler) {
      ah.status = kStatusInvalidCommand;
      return finish();
    }
    // A refusal touches only commands that move coins; others run as usual.
    const Moves moves = refusal == Refusal::None ? Moves::Nothing : MovesOf(head.group, head.command);
    if (moves != Moves::Nothing) {
      // Under a refusal other than All, Join (9, 93) fails whole because its coins move together,
      // while Pown (1, 20) goes on to its handler, which is told to refuse the first coin.
      if (refusal == Refusal::All || moves == Moves::AsOne) {
        ah.status = kStatusAllFail;
        return finish();
      }
      req.refuseFirstCoin = true;
    }
    // The handler's body lies between challenge and end marks: a payload of 100 bytes leaves 100 -
    // 16 - 2 = 82.
    req.body.assign(plain.begin() + 16, plain.end());
    // Runs without a lock, possibly on several threads for the same server. Ledger calls lock one
    // at a time, so a handler's read followed by a write is not one atomic step.
    Answer a = (*handler)(ServerView{index, ledger}, req);
    ah.status = a.status;
    // An empty body gets no end marks, and the answer is then the header alone.
    if (!a.body.empty()) {
      body = key ? Ctr(*key, head.keySn, a.body) : std::move(a.body);
      body.push_back('>');
      body.push_back('>');
    }
    return finish();
  }

  // Bends a sound answer by the faults.
  static Wire Bend(Bytes answer, const Faults& f, int index) {
    // Works on finished bytes, after the handler has run: these faults change what the client
    // sees, not what the ledger holds. The order below matters, since later switches override
    // earlier ones.
    Bytes head(answer.begin(), answer.begin() + kHeaderSize);
    Bytes body(answer.begin() + kHeaderSize, answer.end());
    // The size is a 24-bit number, high byte first, in bytes 9 to 11: 300 is written as 0, 1, 44.
    auto setSize = [&](uint32_t size) {
      head[9] = static_cast<uint8_t>(size >> 16);
      head[10] = static_cast<uint8_t>(size >> 8);
      head[11] = static_cast<uint8_t>(size);
    };
    // Names the next server, and the last one wraps around to 0.
    if (f.wrongIndex) head[0] = static_cast<uint8_t>((index + 1) % kServers);
    if (f.wrongEcho) {
      head[6] ^= 0xFF;
      head[7] ^= 0xFF;
    }
    if (f.status) head[2] = *f.status;
    if (f.badProof) head[16] ^= 0x01;
    if (f.missingTrailer) {
      // An empty body has no end marks to spoil, so it grows to two zero bytes, and the size in
      // the header has to follow.
      if (body.empty()) body.assign(2, 0);
      body[body.size() - 1] = 0;
      body[body.size() - 2] = 0;
      setSize(static_cast<uint32_t>(body.size()));
    }
    // Announces one byte and sends none, dropping a body that missingTrailer may just have
    // changed.
    if (f.sizeOne) {
      body.clear();
      setSize(1);
    }
    // Promises 16 bytes more than are sent: a 34-byte body is announced as 50, and Serve then
    // closes without lingering.
    if (f.truncateBody) setSize(static_cast<uint32_t>(body.size() + 16));

    Wire w;
    if (f.closeInsideHeader) {
      w.pieces.push_back(Bytes(head.begin(), head.begin() + 16));
      return w;
    }
    // Cuts the header after byte 9, inside the size field, so a client that takes the first read
    // for a whole header gets a broken size.
    if (f.splitWrites) {
      w.pieces.push_back(Bytes(head.begin(), head.begin() + 10));
      w.pieces.push_back(Bytes(head.begin() + 10, head.end()));
      if (!body.empty()) w.pieces.push_back(std::move(body));
      return w;
    }
    head.insert(head.end(), body.begin(), body.end());
    w.pieces.push_back(std::move(head));
    return w;
  }

  // --- TCP ---

  // Reads exactly out.size() bytes unless the peer closes, the network
  // stops or `ms` pass.
  bool ReadFull(int fd, std::span<uint8_t> out, int ms) {
    // One fixed deadline for the whole read, so a client that trickles single bytes cannot extend
    // it. An empty span succeeds at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    size_t got = 0;
    while (got < out.size()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p[2] = {{fd, POLLIN, 0}, {net.stopFd, POLLIN, 0}};
      // The stop signal wins even if data has arrived too, which keeps Stop from waiting on a busy
      // client.
      if (::poll(p, 2, static_cast<int>(left.count())) <= 0 || (p[1].revents & POLLIN)) return false;
      const ssize_t r = ::recv(fd, out.data() + got, out.size() - got, 0);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }

  bool WriteAll(int fd, std::span<const uint8_t> data) {
    size_t sent = 0;
    while (sent < data.size()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
      // by default end the test process. send may take only part, hence the loop.
      const ssize_t r = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (r <= 0) return false;
      sent += static_cast<size_t>(r);
    }
    return true;
  }

  // Ends a connection without a reset: our side is done writing, and the
  // rest of what the client sends is read away before the socket closes.
  void Linger(int fd) {
    ::shutdown(fd, SHUT_WR);
    // Closing a socket with unread data makes the kernel reset the connection, which can cost the
    // client an answer it has not read yet. Two seconds bound the wait for a client that stays
    // connected.
    uint8_t sink[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p[2] = {{fd, POLLIN, 0}, {net.stopFd, POLLIN, 0}};
      if (::poll(p, 2, 100) < 0 || (p[1].revents & POLLIN)) break;
      if (p[0].revents == 0) continue;
      if (::recv(fd, sink, sizeof sink, 0) <= 0) break;
    }
  }

  // The switches act on this request (onlyCommand).
  static bool Concerns(const Faults& f, const RequestHead& h) {
    // Without onlyCommand the switches act on each request. For refuse and silent it makes no
    // difference, since those take effect before the header is known.
    return !f.onlyCommand || (f.onlyCommand->first == h.group && f.onlyCommand->second == h.command);
  }

  // Holds a connection, reading nothing, until the client gives up.
  void HoldUntilClosed(int fd) {
    while (true) {
      // Asks only for the peer's hang-up, not for data: bytes that arrive stay in the receive
      // buffer and fill it. The descriptor is closed here, so callers must not close it again.
      pollfd p[2] = {{fd, POLLRDHUP, 0}, {net.stopFd, POLLIN, 0}};
      if (::poll(p, 2, 100) < 0 || p[0].revents != 0 || (p[1].revents & POLLIN)) break;
    }
    ::close(fd);
  }

  void Serve(int fd) {
    // Serve owns fd and closes it once on each path, directly or through HoldUntilClosed. After
    // Arrived, each path also calls Answered once.
    Faults f = CurrentFaults();
    if (f.silent) {
      HoldUntilClosed(fd);
      return;
    }
    std::array<uint8_t, kHeaderSize> head{};
    if (!ReadFull(fd, head, kRequestReadMs)) {
      ::close(fd);
      return;
    }
    const RequestHead h = ReadRequestHead(head);
    if (!Concerns(f, h)) f = Faults{};
    Bytes request(head.begin(), head.end());
    request.resize(kHeaderSize + h.length);
    if (!ReadFull(fd, std::span<uint8_t>(request).subspan(kHeaderSize), kRequestReadMs)) {
      // The length field promised more than came: answer what a server can
      // read, which the length check turns into an error status.
      request.resize(kHeaderSize);
    }
    // Counts a request once its header is complete, even if the body fell short; the shortened
    // form is then what LastRequest returns.
    net.Arrived(index, request);
    // The request is counted, but Process does not run, so the ledger is untouched.
    if (f.closeBeforeHeader) {
      net.Answered();
      ::close(fd);
      return;
    }
    // The work is done before the unanswered and delay switches are looked at: coins may have
    // moved although the client gets no answer, the case a client has to recover from.
    Wire w = Bend(Process(request, f), f, index);
    if (f.unanswered) {
      // Answered comes before the hold, so a connection kept open does not count as busy.
      net.Answered();
      HoldUntilClosed(fd);
      return;
    }
    // A delayed request stays busy while it waits, which lets MaxConcurrent show how many a client
    // keeps open at once.
    if (const auto wait = net.Delay(h, f); wait.count() > 0 && !net.Sleep(wait)) {
      net.Answered();
      ::close(fd);
      return;
    }
    // Called before the first byte goes out: a client that sends its next request on seeing this
    // answer must not appear to have two running.
    net.Answered();
    for (size_t i = 0; i < w.pieces.size(); ++i) {
      if (i > 0 && !net.Sleep(kSplitPause)) break;
      if (!WriteAll(fd, w.pieces[i])) break;
    }
    // The two faults that cut an answer short close at once, so the client meets the end of the
    // stream early.
    if (!f.truncateBody && !f.closeInsideHeader) Linger(fd);
    ::close(fd);
  }

  // Joins while holding connMu, which works because a connection's thread does not take that lock.
  // With all set, the accept thread must have ended, or new connections could still be added.
  void Reap(bool all) {
    std::lock_guard lock(connMu);
    for (auto it = conns.begin(); it != conns.end();) {
      if (all || it->done->load()) {
        it->thread.join();
        it = conns.erase(it);
      } else {
        ++it;
      }
    }
  }

  void AcceptLoop() {
    while (!net.stopping.load()) {
      int fd;
      bool listening;
      {
        // Taken afresh on each round, because SetFaults may have changed the state and a swap may
        // have replaced the socket.
        std::lock_guard lock(mu);
        fd = listenFd;
        listening = !refusing;
      }
      pollfd p[3] = {{net.stopFd, POLLIN, 0}, {wakeFd, POLLIN, 0}, {fd, POLLIN, 0}};
      // While refusing, the third entry is left out: a shut-down socket can report itself ready
      // again and again and would make the loop spin. The timeout also brings the loop back to its
      // stopping check.
      if (::poll(p, listening ? 3 : 2, 1000) < 0 && errno != EINTR) break;
      if (p[0].revents & POLLIN) break;
      if (p[1].revents & POLLIN) {
        uint64_t v;
        // Reading resets the eventfd to zero; left unread, it would make each following poll
        // return at once.
        [[maybe_unused]] auto n = ::read(wakeFd, &v, sizeof v);
        std::lock_guard lock(mu);
        if (pendingFd >= 0) {
          ::close(listenFd);
          listenFd = pendingFd;
          pendingFd = -1;
        }
        // The local fd may name the socket just closed, so the loop starts over and fetches the
        // new one.
        continue;
      }
      if (!listening || !(p[2].revents & POLLIN)) continue;
      const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // Without the delay of small writes, the pieces of a split answer leave as separate sends
      // instead of being held back and merged.
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // Clears away finished threads at each new connection, so they do not pile up in a long
      // test. It takes connMu itself and therefore has to come before the lock below.
      Reap(false);
      auto done = std::make_shared<std::atomic<bool>>(false);
      std::lock_guard lock(connMu);
      conns.push_back(Conn{std::thread([this, c, done] {
                             Serve(c);
                             done->store(true);
                           }),
                           done});
    }
  }

  // --- HTTPS ---

  void ServeHttps(const httplib::Request& req, httplib::Response& res) {
    Faults f = CurrentFaults();
    // The HTTPS listener keeps running, so refusing shows as a 503 here and not as a failed
    // connection.
    if (f.refuse) {
      res.status = 503;
      return;
    }
    if (f.silent) {
      net.Sleep(std::chrono::duration_cast<std::chrono::milliseconds>(kSilentHttpsLimit));
      res.status = 503;
      return;
    }
    const Bytes request(req.body.begin(), req.body.end());
    // Too short for a header: answered with 400 and not counted as a request.
    if (request.size() < kHeaderSize) {
      res.status = 400;
      return;
    }
    net.Arrived(index, request);
    if (!Concerns(f, ReadRequestHead(std::span<const uint8_t, kHeaderSize>(request.data(), kHeaderSize)))) {
      f = Faults{};
    }
    // Stays empty for closeBeforeHeader, which over HTTPS becomes a 200 without a body. Joining
    // the pieces also means that splitWrites has no visible effect here.
    Bytes out;
    if (!f.closeBeforeHeader) {
      Wire w = Bend(Process(request, f), f, index);
      for (auto& piece : w.pieces) out.insert(out.end(), piece.begin(), piece.end());
    }
    if (f.unanswered) {
      // Unlike over TCP, the request counts as busy for the whole hold.
      net.Sleep(std::chrono::duration_cast<std::chrono::milliseconds>(kSilentHttpsLimit));
      net.Answered();
      res.status = 503;
      return;
    }
    if (const auto wait = net.Delay(ReadRequestHead(std::span<const uint8_t, kHeaderSize>(request.data(), kHeaderSize)), f);
        wait.count() > 0) {
      net.Sleep(wait);
    }
    net.Answered();
    res.status = 200;
    res.set_content(std::string(out.begin(), out.end()), "application/octet-stream");
  }

  // May fail with sockets open and threads running; the caller then has to call Stop, as
  // Network::Start does.
  perror::Result<> Start(uint16_t wantPort, const std::optional<TlsFiles>& tls) {
    auto fd = Listen(wantPort, net.receiveBufferBytes);
    if (!fd) return std::unexpected(fd.error());
    listenFd = *fd;
    // Remembered because a server that ends its refusing must listen on this same port.
    port = PortOf(listenFd);
    // Has to exist before the accept thread starts polling it.
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) return perror::FailPlain(Errno("eventfd"));
    acceptThread = std::thread([this] { AcceptLoop(); });
    if (tls) {
      https = std::make_unique<httplib::SSLServer>(tls->certFile.c_str(), tls->keyFile.c_str());
      if (!https->is_valid()) return perror::FailPlain("the HTTPS server cannot load its certificate");
      // Four workers per server: a silent or unanswered request occupies one of them for as long
      // as it is held.
      https->new_task_queue = [] { return new httplib::ThreadPool(4); };
      https->Post("/service/kolvax",
                  [this](const httplib::Request& rq, httplib::Response& rs) { ServeHttps(rq, rs); });
      const int p = https->bind_to_any_port("127.0.0.1");
      if (p <= 0) return perror::FailPlain("the HTTPS server cannot bind");
      httpsPort = static_cast<uint16_t>(p);
      httpsThread = std::thread([this] { https->listen_after_bind(); });
      // A stop that came before the listener ran would be lost.
      while (!https->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {};
  }

  // Expects the network's stop signal to be raised already, since the accept loop and the
  // connections wait on it. Threads are joined before the descriptors close, so none can touch a
  // reused number. Also fine for a server that was not started or only partly.
  void Stop() {
    if (https) https->stop();
    if (httpsThread.joinable()) httpsThread.join();
    if (acceptThread.joinable()) acceptThread.join();
    Reap(true);
    // pendingFd may still be open if the accept thread ended before taking it over.
    for (int* fd : {&listenFd, &pendingFd, &wakeFd}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }
};

// ---------------------------------------------------------------------------

Network::Network(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Network::~Network() { Stop(); }

perror::Result<std::unique_ptr<Network>> Network::Start(Options options) {
  auto impl = std::make_unique<Impl>();
  impl->stopFd = ::eventfd(0, EFD_CLOEXEC);
  impl->receiveBufferBytes = options.receiveBufferBytes;
  impl->echoDelay = options.echoDelay;
  impl->inProcess = options.inProcess;
  if (impl->stopFd < 0) return perror::FailPlain(Errno("eventfd"));
  // From here on the destructor cleans up when a later step fails.
  std::unique_ptr<Network> net(new Network(std::move(impl)));
  RegisterStatusCommands(*net);
  RegisterAuthCommands(*net);
  // Has to come before the first server starts its threads.
  if (options.tls) ParseOneRequestFirst();
  for (int i = 0; i < kServers; ++i) {
    // An in-process server keeps just its ledger and Process, reached through AnswerTo and
    // Exchange.
    net->impl_->servers[i] = std::make_unique<Server>(*net->impl_, i);
    if (options.inProcess) continue;
    // A base port of 30000 gives server 7 port 30007; with 0 each server finds its own.
    const uint16_t port = options.basePort == 0 ? 0 : static_cast<uint16_t>(options.basePort + i);
    if (auto ok = net->impl_->servers[i]->Start(port, options.tls); !ok) {
      net->Stop();
      return std::unexpected(ok.error());
    }
  }
  return net;
}

// The first call does the work and later ones, the destructor's included, return at once. The
// server objects remain, so ledgers and counters can still be read afterwards.
void Network::Stop() {
  if (!impl_ || impl_->stopping.exchange(true)) return;
  uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(impl_->stopFd, &one, sizeof one);
  for (auto& s : impl_->servers) {
    // Slots are empty when Start failed before reaching them.
    if (s) s->Stop();
  }
  ::close(impl_->stopFd);
  impl_->running.Stopped();
}

// In server order, so position i belongs to server i.
std::vector<std::string> Network::Addresses() const {
  std::vector<std::string> out;
  for (const auto& s : impl_->servers) {
    out.push_back(impl_->inProcess ? "in-process:" + std::to_string(s->index)
                                   : "127.0.0.1:" + std::to_string(s->port));
  }
  return out;
}

// Empty for a network without TLS. The ports are free ones, unrelated to basePort.
std::vector<std::string> Network::HttpsHosts() const {
  std::vector<std::string> out;
  for (const auto& s : impl_->servers) {
    if (s->https) out.push_back("127.0.0.1:" + std::to_string(s->httpsPort));
  }
  return out;
}

// Throws std::out_of_range for an index outside the network. The reference lives as long as the
// network does.
Ledger& Network::LedgerOf(int server) { return impl_->servers.at(server)->ledger; }

// Converts all the numbers before storing one, so a bad text at the last place leaves every ledger
// unchanged.
perror::Result<> Network::Seed(uint8_t denomination, uint32_t sn, const std::array<std::string, kServers>& ans) {
  std::array<Number, kServers> numbers;
  for (int i = 0; i < kServers; ++i) {
    auto an = NumberFromHex(ans[i]);
    if (!an) return perror::FailPlain("coin " + std::to_string(sn) + ": number " + std::to_string(i) + " is not 32 hex digits");
    numbers[i] = *an;
  }
  return Seed(denomination, sn, numbers);
}

// Number i goes to server i alone; the length is checked first, so a coin is not stored on only
// some of the servers.
perror::Result<> Network::Seed(uint8_t denomination, uint32_t sn, std::span<const Number> ans) {
  if (ans.size() != kServers) return perror::FailPlain("coin " + std::to_string(sn) + ": not 25 numbers");
  for (int i = 0; i < kServers; ++i) impl_->servers[i]->ledger.Set(denomination, sn, ans[i]);
  return {};
}

// Requests already being served keep the copy of the faults they started with.
void Network::SetFaults(int server, Faults faults) { impl_->servers.at(server)->SetFaults(std::move(faults)); }

void Network::ClearFaults() {
  // Goes through SetFaults so that a refusing server also starts listening again.
  for (auto& s : impl_->servers) s->SetFaults(Faults{});
}

// Replaces an earlier handler for the same pair, including one that Start registered.
void Network::Register(uint8_t group, uint8_t command, Handler handler) {
  std::lock_guard lock(impl_->handlersMu);
  impl_->handlers[static_cast<uint16_t>(group << 8 | command)] = std::move(handler);
}

// Gives a copy, which a test can wrap in a handler of its own and register in its place.
std::optional<Handler> Network::HandlerOf(uint8_t group, uint8_t command) const {
  return impl_->HandlerFor(group, command);
}

// An empty finder is allowed: requests with encryption 2 are then refused as unknown keys.
void Network::SetLockerKeyFinder(LockerKeyFinder finder) {
  std::lock_guard lock(impl_->handlersMu);
  impl_->lockerKeys = std::move(finder);
}

// Leaves out counters and faults, but the handler really runs and may change the ledger. A request
// shorter than a header gives an empty answer.
Bytes Network::AnswerTo(int server, std::span<const uint8_t> request) {
  if (request.size() < kHeaderSize) return {};
  return impl_->servers.at(server)->Process(request, Faults{});
}

// Runs on the caller's thread and is counted like a request from the wire. Switches set through
// SetFaults do not apply; only the refusal given here does.
Bytes Network::Exchange(int server, std::span<const uint8_t> request, Refusal refusal) {
  if (request.size() < kHeaderSize) return {};
  const Bytes whole(request.begin(), request.end());
  impl_->Arrived(server, whole);
  Bytes answer = impl_->servers.at(server)->Process(whole, Faults{}, refusal);
  impl_->Answered();
  return answer;
}

int Network::Requests(int server) const {
  std::lock_guard lock(impl_->countMu);
  return impl_->requests.at(server);
}

// One order across the servers, which shows in what sequence a client reached them.
std::vector<int> Network::Arrivals() const {
  std::lock_guard lock(impl_->countMu);
  return impl_->arrivals;
}

// Empty until the server has had a request; ResetCounters leaves it alone.
Bytes Network::LastRequest(int server) const {
  std::lock_guard lock(impl_->countMu);
  return impl_->lastRequest.at(server);
}

int Network::MaxConcurrent() const {
  std::lock_guard lock(impl_->countMu);
  return impl_->maxBusy;
}

void Network::ResetCounters() {
  std::lock_guard lock(impl_->countMu);
  impl_->requests.fill(0);
  impl_->arrivals.clear();
  // busy is kept, because requests still running will call Answered and would otherwise push it
  // below zero. With three running, the new maximum starts at 3.
  impl_->maxBusy = impl_->busy;
}

}  // namespace bd::testnet
