/*
 * Runs a set of local servers inside the process on one io_context shared by four threads. Start
 * opens a TCP and a WebSocket port per server; an accepted socket becomes a session on a strand of
 * its own, which reads one request, takes the server's current faults and sends what Respond makes
 * of them. Respond wraps Process, which parses the frame, picks the handler by command code and
 * runs it on that server's ledger. Sessions live through the shared_ptr in their pending
 * callbacks, so Stop has to close them and wait for the threads before the Impl may be destroyed.
 */
#include "tests/support/chatnet.h"
#include "tests/support/chat_message_commands.h"
#include "tests/support/chat_ai_commands.h"
#include "tests/support/running_servers.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <atomic>
#include <future>
#include <list>
#include <thread>

namespace bd::testnet::chat {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

constexpr int kThreads = 4;
// How long a connection may take to deliver its request, and how long an
// answered connection is held for the client's close.
constexpr std::chrono::seconds kRequestLimit{10};
constexpr std::chrono::seconds kLingerLimit{5};
// The pause between the two pieces of a split answer: long enough that the
// client's read, however late on a busy machine, takes the first alone.
constexpr std::chrono::milliseconds kSplitPause{1000};
// The largest WebSocket message a session reads, 1 MiB; a longer one fails the read and ends the
// session. TCP has no use for it, since its two-byte length field tops out at 65535.
constexpr size_t kMaxMessage = 1 << 20;

using Strand = asio::strand<asio::io_context::executor_type>;

}  // namespace

// Returns a copy taken under the lock, so the caller can compare it while other sessions write to
// the ledger; an unknown serial number gives nullopt.
std::optional<Number> Ledger::Get(uint32_t sn) const {
  std::lock_guard lock(mu_);
  auto it = coins_.find(sn);
  if (it == coins_.end()) return std::nullopt;
  return it->second;
}

void Ledger::Set(uint32_t sn, const Number& an) {
  std::lock_guard lock(mu_);
  coins_[sn] = an;
}

size_t Ledger::Size() const {
  std::lock_guard lock(mu_);
  return coins_.size();
}

// ---------------------------------------------------------------------------

struct Session {
  virtual ~Session() = default;
  // Ends the connection; posted onto the session's own strand.
  virtual void Close() = 0;
};

struct Server;

// Member order matters on destruction: the servers are declared after ioc, so their acceptors go
// while the context they belong to still exists. The three mutexes guard separate groups
// (handlers, counters, sessions), and no function here holds two of them at once.
struct Network::Impl {
  RunningServer running{"the 25 chat servers (chatnet::Network)"};
  asio::io_context ioc;
  ssl::context tls{ssl::context::tls_server};
  std::vector<std::thread> threads;
  std::atomic<int> idleThreads{0};  // threads whose run() has returned
  // Keeps the threads running while every server is down (no port open,
  // no connection): a server that comes up again needs them. Dropped by
  // Stop.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::array<std::unique_ptr<Server>, kServers> servers;

  std::mutex handlersMu;
  std::map<uint16_t, Handler> handlers;

  mutable std::mutex countMu;
  std::array<int, kServers> requests{};
  std::array<Bytes, kServers> lastRequest;

  std::mutex sessionsMu;
  // Guarded by sessionsMu together with the list: a session is either in the list when Stop takes
  // it, or sees the flag and is refused, so none slips through between.
  bool stopping = false;
  std::list<std::weak_ptr<Session>> sessions;

  // False once the network stops: the session must end at once.
  bool Enlist(const std::shared_ptr<Session>& s) {
    std::lock_guard lock(sessionsMu);
    if (stopping) return false;
    sessions.remove_if([](const std::weak_ptr<Session>& w) { return w.expired(); });
    sessions.push_back(s);
    return true;
  }

  // Only requests addressed to this server (byte 2 of the header) are
  // counted: the ports are the system's ephemeral ones, and a client of an
  // earlier network, in this process or another, may still reach a port
  // that one of these servers has taken since.
  void Arrived(int server, std::span<const uint8_t> request) {
    // Byte 2 exists only from three bytes on, so shorter requests are dropped here. Faults play no
    // part: a request that is then left unanswered or answered as damaged still counts.
    if (request.size() <= 2 || request[2] != server) return;
    std::lock_guard lock(countMu);
    ++requests[server];
    lastRequest[server].assign(request.begin(), request.end());
  }

  // Returns a copy, so the handler runs after handlersMu is released: a slow one blocks no other
  // lookup, and one that calls Register does not deadlock.
  std::optional<Handler> HandlerFor(uint16_t code) {
    std::lock_guard lock(handlersMu);
    auto it = handlers.find(code);
    if (it == handlers.end()) return std::nullopt;
    return it->second;
  }

  Bytes Process(Server& s, std::span<const uint8_t> request, bool websocket);
  Bytes Respond(Server& s, std::span<const uint8_t> request, bool websocket, const Faults& f);
};

struct Server {
  Network::Impl& net;
  const int index;
  Ledger ledger;
  // Declared before the acceptors because they are constructed from it. Their callbacks run on it,
  // which keeps accepting, closing and reopening from overlapping.
  Strand strand;
  tcp::acceptor tcpAcceptor;
  tcp::acceptor wsAcceptor;
  // Set once by Start, before any other thread reads them.
  uint16_t tcpPort = 0;
  uint16_t wsPort = 0;

  std::mutex mu;
  Faults faults;

  Server(Network::Impl& n, int i)
      : net(n), index(i), strand(asio::make_strand(n.ioc)), tcpAcceptor(strand), wsAcceptor(strand) {}

  // The faults of one request; a pending "31" is used up by it.
  Faults TakeFaults() {
    std::lock_guard lock(mu);
    // The copy is taken before the count drops: with status31 at 2 the next two requests see 2 and
    // 1, both above zero, and the third sees 0 and is processed.
    Faults f = faults;
    if (faults.status31 > 0) --faults.status31;
    return f;
  }

  // Listens on `port` (0: an ephemeral one); the port it got.
  perror::Result<uint16_t> Open(tcp::acceptor& a, uint16_t port) {
    beast::error_code ec;
    a.open(tcp::v4(), ec);
    // Lets a server that was down take its old port again while earlier connections are still in
    // TIME_WAIT. Each step here runs only if the one before succeeded, so ec keeps the first
    // failure.
    if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) a.bind(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return perror::FailPlain("chat server " + std::to_string(index) + ": " + ec.message());
    return a.local_endpoint().port();
  }

  void AcceptTcp();
  void AcceptWs();

  // Binds both ports on the calling thread, so a port already in use is reported at once. Clients
  // that connect before the threads run wait in the listen backlog.
  perror::Result<> Start(uint16_t wantTcp, uint16_t wantWs) {
    auto tcpBound = Open(tcpAcceptor, wantTcp);
    if (!tcpBound) return std::unexpected(tcpBound.error());
    auto wsBound = Open(wsAcceptor, wantWs);
    if (!wsBound) return std::unexpected(wsBound.error());
    tcpPort = *tcpBound;
    wsPort = *wsBound;
    asio::post(strand, [this] {
      AcceptTcp();
      AcceptWs();
    });
    return {};
  }

  // Down: both ports closed (connections refused); up again on the same
  // ports. Done on the server's strand before it returns.
  void SetFaults(Faults f) {
    bool wasDown;
    {
      std::lock_guard lock(mu);
      wasDown = faults.down;
      // Requests that have already called TakeFaults keep their copy; later ones get the new set.
      faults = f;
    }
    if (wasDown == f.down) return;
    // The wait below ends only when an io thread has run the posted step, so changing `down` needs
    // the network running. It also keeps this local promise alive for as long as the lambda refers
    // to it.
    std::promise<void> done;
    asio::post(strand, [this, down = f.down, &done] {
      beast::error_code ignored;
      if (down) {
        tcpAcceptor.close(ignored);
        wsAcceptor.close(ignored);
      } else {
        if (Open(tcpAcceptor, tcpPort)) AcceptTcp();
        if (Open(wsAcceptor, wsPort)) AcceptWs();
      }
      done.set_value();
    });
    done.get_future().wait();
  }
};

Bytes Network::Impl::Process(Server& s, std::span<const uint8_t> request, bool websocket) {
  // Refusals carry the echo byte too, so it is read before parsing; a request under 13 bytes gives
  // 0.
  const uint8_t echo = request.size() > 12 ? request[12] : 0;
  const Parsed p = ParseRequest(request);
  if (!p.frame) return WriteAnswer(static_cast<uint8_t>(s.index), p.status, echo, {});
  if (p.frame->server != s.index) return WriteAnswer(static_cast<uint8_t>(s.index), kInvalidKolva, echo, {});
  auto handler = HandlerFor(p.frame->code);
  if (!handler) return WriteAnswer(static_cast<uint8_t>(s.index), kInvalidCommand, echo, {});
  // Sessions on different strands, and a caller of AnswerTo, can be in the same handler at once,
  // so state that a handler keeps between calls needs a lock of its own.
  const Answer a = (*handler)(ServerView{s.index, s.ledger}, Request{*p.frame, websocket});
  return WriteAnswer(static_cast<uint8_t>(s.index), a.status, echo, a.body);
}

Bytes Network::Impl::Respond(Server& s, std::span<const uint8_t> request, bool websocket, const Faults& f) {
  const uint8_t echo = request.size() > 12 ? request[12] : 0;
  // A damaged answer skips Process: no handler runs and the ledger stays as it was.
  Bytes out = f.status31 > 0 ? WriteAnswer(static_cast<uint8_t>(s.index), kDamaged, echo, {})
                             : Process(s, request, websocket);
  if (f.wrongIndex) out[0] = static_cast<uint8_t>((s.index + 1) % kServers);
  // Flipping all eight bits gives a different byte whatever the echo was: 0x11 becomes 0xEE.
  if (f.wrongEcho) out[6] = static_cast<uint8_t>(out[6] ^ 0xFF);
  if (f.status) out[2] = *f.status;
  // Big-endian over three bytes: 0x012345 is written as 01 23 45, and bits above the lowest 24 are
  // lost.
  if (f.sizeField) {
    out[9] = static_cast<uint8_t>(*f.sizeField >> 16);
    out[10] = static_cast<uint8_t>(*f.sizeField >> 8);
    out[11] = static_cast<uint8_t>(*f.sizeField);
  }
  // Cut last, because the edits above index into the header and need it whole. A length at or
  // beyond the answer's leaves it uncut.
  if (f.shortAnswer && *f.shortAnswer < out.size()) out.resize(*f.shortAnswer);
  return out;
}

// ---------------------------------------------------------------------------
// TCP: one request a connection, read by its length field; the answer,
// bent by the faults; then the connection is held until the client closes.

struct TcpSession : Session, std::enable_shared_from_this<TcpSession> {
  Server& server;
  tcp::socket socket;
  asio::steady_timer timer;
  Bytes request;
  Bytes answer;
  // Kept in the session because Send and WritePiece read it after OnRequest has returned.
  Faults faults;
  std::array<uint8_t, 512> sink{};
  bool closed = false;

  TcpSession(Server& s, tcp::socket sock)
      : server(s), socket(std::move(sock)), timer(socket.get_executor()), request(kRequestHead) {}

  void Close() override {
    asio::post(socket.get_executor(), [self = shared_from_this()] { self->End(); });
  }

  // Runs on the socket's strand and may be called more than once: closing aborts the pending read
  // or write, whose callback then comes back here. `closed` stops callbacks that had completed
  // successfully but were still queued.
  void End() {
    closed = true;
    beast::error_code ignored;
    timer.cancel();
    socket.close(ignored);
  }

  void Start() {
    if (!server.net.Enlist(shared_from_this())) return End();
    // One limit covers head and body together; OnRequest cancels it.
    timer.expires_after(kRequestLimit);
    timer.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->End();
    });
    asio::async_read(socket, asio::buffer(request), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec || self->closed) return self->End();
      // Big-endian count of the bytes after the head: 0x01 and 0x02 give 258. At zero the second
      // read completes without waiting for data, and the head alone is the request.
      const size_t length = static_cast<size_t>(self->request[14] << 8 | self->request[15]);
      self->request.resize(kRequestHead + length);
      asio::async_read(self->socket, asio::buffer(self->request.data() + kRequestHead, length),
                       [self](beast::error_code e, size_t) {
                         if (e || self->closed) return self->End();
                         self->OnRequest();
                       });
    });
  }

  void OnRequest() {
    timer.cancel();
    server.net.Arrived(server.index, request);
    faults = server.TakeFaults();
    // No timer runs from here on, so a silent connection lasts until the client closes it or Stop
    // ends it.
    if (faults.silent) return Hold();
    answer = server.net.Respond(server, request, false, faults);
    if (faults.delay.count() == 0) return Send();
    timer.expires_after(faults.delay);
    timer.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->closed) return;
      self->Send();
    });
  }

  // Reads (and drops) whatever comes until the client closes.
  void Hold() {
    // A read has to stay pending, since its error is how the client's close is noticed.
    socket.async_read_some(asio::buffer(sink), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec || self->closed) return self->End();
      self->Hold();
    });
  }

  // Hold alone would wait without end for a client that never closes, so the timer bounds it.
  void Linger() {
    timer.expires_after(kLingerLimit);
    timer.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->End();
    });
    Hold();
  }

  // The answer in one or two pieces (splitAt), or cut (stallAfter); then
  // closed at once (shortAnswer) or held for the client's close.
  void Send() {
    // For a 40-byte answer, splitAt 10 sends bytes 0 to 9 and, after the pause, 10 to 39;
    // stallAfter 10 sends only the first ten. With both set the smaller bounds the one piece that
    // goes out. A value past the end means the whole answer.
    size_t first = answer.size();
    if (faults.stallAfter) first = std::min(first, *faults.stallAfter);
    if (faults.splitAt) first = std::min(first, *faults.splitAt);
    WritePiece(0, first);
  }

  void WritePiece(size_t from, size_t to) {
    asio::async_write(socket, asio::buffer(answer.data() + from, to - from),
                      [self = shared_from_this(), to](beast::error_code ec, size_t) {
                        if (ec || self->closed) return self->End();
                        if (to < self->answer.size() && !self->faults.stallAfter) {
                          self->timer.expires_after(kSplitPause);
                          self->timer.async_wait([self, to](beast::error_code e) {
                            if (e || self->closed) return;
                            self->WritePiece(to, self->answer.size());
                          });
                          return;
                        }
                        // Closes only the sending side: the client sees the stream end after the
                        // cut answer, while the read started by Linger still waits for its close.
                        if (self->faults.shortAnswer) {
                          beast::error_code ignored;
                          self->socket.shutdown(tcp::socket::shutdown_send, ignored);
                        }
                        self->Linger();
                      });
  }
};

// ---------------------------------------------------------------------------
// WebSocket over TLS: the handshake, one binary message each way, then the
// client's close.

struct WsSession : Session, std::enable_shared_from_this<WsSession> {
  Server& server;
  // TLS straight on the socket, without permessage-deflate, as the
  // wallet's client speaks it.
  websocket::stream<ssl::stream<tcp::socket>, false> ws;
  asio::steady_timer timer;
  beast::flat_buffer buffer;
  Bytes request;
  Bytes answer;
  bool closed = false;
  bool tlsDone = false;

  WsSession(Server& s, tcp::socket sock)
      : server(s), ws(std::move(sock), s.net.tls), timer(ws.get_executor()) {}

  void Close() override {
    asio::post(ws.get_executor(), [self = shared_from_this()] { self->End(); });
  }

  void End() {
    closed = true;
    timer.cancel();
    beast::error_code ignored;
    // Closes the TCP socket beneath TLS and WebSocket without a closing message from either, which
    // aborts what is pending on the stream.
    beast::get_lowest_layer(ws).close(ignored);
  }

  void Start() {
    if (!server.net.Enlist(shared_from_this())) return End();
    // The TLS handshake gets the request's time; the WebSocket handshake
    // has a limit of its own.
    timer.expires_after(kRequestLimit);
    timer.async_wait([self = shared_from_this()](beast::error_code ec) {
      // A timer that expired just before the cancel can still report success, so the flag decides
      // whether the handshake was late.
      if (!ec && !self->tlsDone) self->End();
    });
    ws.next_layer().async_handshake(ssl::stream_base::server, [self = shared_from_this()](beast::error_code ec) {
      if (ec || self->closed) return self->End();
      self->tlsDone = true;
      self->timer.cancel();
      websocket::stream_base::timeout t;
      t.handshake_timeout = kRequestLimit;
      // A silent or delayed answer may leave the stream idle for long; an idle limit could end it
      // early.
      t.idle_timeout = websocket::stream_base::none();
      t.keep_alive_pings = false;
      self->ws.set_option(t);
      self->ws.read_message_max(kMaxMessage);
      self->ws.async_accept([self](beast::error_code e) {
        if (e || self->closed) return self->End();
        self->ws.async_read(self->buffer, [self](beast::error_code e2, size_t) {
          if (e2 || self->closed) return self->End();
          self->OnRequest();
        });
      });
    });
  }

  void OnRequest() {
    const auto data = buffer.cdata();
    const auto* p = static_cast<const uint8_t*>(data.data());
    request.assign(p, p + data.size());
    buffer.consume(buffer.size());
    server.net.Arrived(server.index, request);
    const Faults faults = server.TakeFaults();
    if (faults.silent) return AwaitClose();
    answer = server.net.Respond(server, request, true, faults);
    if (faults.delay.count() == 0) return Send();
    timer.expires_after(faults.delay);
    timer.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->closed) return;
      self->Send();
    });
  }

  void Send() {
    ws.binary(true);
    ws.async_write(asio::buffer(answer), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec || self->closed) return self->End();
      self->AwaitClose();
    });
  }

  // The client's close message (answered by the stream) ends the read.
  void AwaitClose() {
    // The callback calls End whatever the read brought, so a second message from the client ends
    // the session as well.
    ws.async_read(buffer, [self = shared_from_this()](beast::error_code, size_t) { self->End(); });
  }
};

// Keeps one accept pending by calling itself from the callback. An aborted accept means the port
// was closed, so the loop ends there; SetFaults starts a new one when the port opens again.
void Server::AcceptTcp() {
  // The socket gets a strand of its own, so connections run in parallel while the callbacks of one
  // never overlap.
  tcpAcceptor.async_accept(asio::make_strand(net.ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec != asio::error::operation_aborted && tcpAcceptor.is_open()) AcceptTcp();
      return;
    }
    // Without Nagle's delay, the small first piece of a split answer leaves at once.
    socket.set_option(tcp::no_delay(true), ec);
    std::make_shared<TcpSession>(*this, std::move(socket))->Start();
    AcceptTcp();
  });
}

void Server::AcceptWs() {
  wsAcceptor.async_accept(asio::make_strand(net.ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec != asio::error::operation_aborted && wsAcceptor.is_open()) AcceptWs();
      return;
    }
    socket.set_option(tcp::no_delay(true), ec);
    std::make_shared<WsSession>(*this, std::move(socket))->Start();
    AcceptWs();
  });
}

// ---------------------------------------------------------------------------

Network::Network(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Network::~Network() { Stop(); }

perror::Result<std::unique_ptr<Network>> Network::Start(Options options) {
  auto impl = std::make_unique<Impl>();
  beast::error_code ec;
  impl->tls.use_certificate_chain_file(options.tls.certFile, ec);
  if (!ec) impl->tls.use_private_key_file(options.tls.keyFile, ssl::context::pem, ec);
  if (ec) return perror::FailPlain("the chat servers cannot load their certificate: " + ec.message());
  std::unique_ptr<Network> net(new Network(std::move(impl)));
  // Handlers are in place before a port opens, so the first request already finds its command.
  RegisterEchoCommand(*net);
  RegisterDetectCommand(*net);
  RegisterFreeIdCommand(*net);
  RegisterMessageCommands(*net);
  RegisterTicketCommands(*net);
  RegisterAiCommands(*net);
  auto& im = *net->impl_;
  for (int i = 0; i < kServers; ++i) {
    im.servers[i] = std::make_unique<Server>(im, i);
    // With basePort 9000, server 3 gets TCP port 9003 and WebSocket port 9028 (9000 + 25 + 3).
    const uint16_t tcpPort = options.basePort == 0 ? 0 : static_cast<uint16_t>(options.basePort + i);
    const uint16_t wsPort = options.basePort == 0 ? 0 : static_cast<uint16_t>(options.basePort + kServers + i);
    if (auto ok = im.servers[i]->Start(tcpPort, wsPort); !ok) {
      // No threads exist yet, so Stop's wait and join pass at once; the servers after i are still
      // null, which Stop skips.
      net->Stop();
      return std::unexpected(ok.error());
    }
  }
  im.work.emplace(im.ioc.get_executor());
  for (int t = 0; t < kThreads; ++t) {
    // `im` is the heap object behind impl_, so the reference stays good when the unique_ptr to the
    // Network is handed to the caller.
    im.threads.emplace_back([&im] {
      im.ioc.run();
      ++im.idleThreads;
    });
  }
  return net;
}

// Must be called from outside the io threads, because it joins them. New sessions are refused
// first, then ports and sessions are closed on their own strands, and only then is the work guard
// dropped so that run() can return.
void Network::Stop() {
  if (!impl_) return;
  std::list<std::weak_ptr<Session>> sessions;
  {
    std::lock_guard lock(impl_->sessionsMu);
    if (impl_->stopping) return;
    impl_->stopping = true;
    sessions.swap(impl_->sessions);
  }
  for (auto& s : impl_->servers) {
    if (!s) continue;
    asio::post(s->strand, [srv = s.get()] {
      beast::error_code ignored;
      srv->tcpAcceptor.close(ignored);
      srv->wsAcceptor.close(ignored);
    });
  }
  for (auto& w : sessions) {
    if (auto s = w.lock()) s->Close();
  }
  impl_->work.reset();
  // With every port and connection closed the context runs out of work;
  // whatever would still hold it after a while is dropped with it.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (impl_->idleThreads.load() < static_cast<int>(impl_->threads.size()) &&
         std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Makes run() return even with operations still pending, so that the joins below can finish.
  impl_->ioc.stop();
  for (auto& t : impl_->threads) t.join();
  impl_->threads.clear();
  impl_->running.Stopped();
}

std::vector<std::string> Network::Addresses() const {
  std::vector<std::string> out;
  for (const auto& s : impl_->servers) out.push_back("127.0.0.1:" + std::to_string(s->tcpPort));
  return out;
}

std::vector<int> Network::WebSocketPorts() const {
  std::vector<int> out;
  for (const auto& s : impl_->servers) out.push_back(s->wsPort);
  return out;
}

// An index out of range throws std::out_of_range; the reference is good only while the network
// exists.
Ledger& Network::LedgerOf(int server) { return impl_->servers.at(server)->ledger; }

perror::Result<> Network::Seed(uint32_t sn, const std::array<std::string, kServers>& ans) {
  for (int i = 0; i < kServers; ++i) {
    // Numbers are stored as they are parsed: a bad one at index 5 returns the error with servers 0
    // to 4 already holding the coin.
    auto an = NumberFromHex(ans[i]);
    if (!an) return perror::FailPlain("chat coin " + std::to_string(sn) + ": number " + std::to_string(i) + " is not 32 hex digits");
    impl_->servers[i]->ledger.Set(sn, *an);
  }
  return {};
}

void Network::SetFaults(int server, Faults faults) { impl_->servers.at(server)->SetFaults(std::move(faults)); }

void Network::ClearFaults() {
  for (auto& s : impl_->servers) s->SetFaults(Faults{});
}

// Registering a code again replaces its handler; requests already past HandlerFor finish with the
// old one.
void Network::Register(uint16_t code, Handler handler) {
  std::lock_guard lock(impl_->handlersMu);
  impl_->handlers[code] = std::move(handler);
}

// Runs on the caller's thread and goes past the sockets, Respond and Arrived: the counters stay
// and no pending status31 is used up, but handlers change the ledger as for a request from a
// client.
Bytes Network::AnswerTo(int server, std::span<const uint8_t> request, bool websocket) {
  return impl_->Process(*impl_->servers.at(server), request, websocket);
}

int Network::Requests(int server) const {
  std::lock_guard lock(impl_->countMu);
  return impl_->requests.at(server);
}

Bytes Network::LastRequest(int server) const {
  std::lock_guard lock(impl_->countMu);
  return impl_->lastRequest.at(server);
}

void Network::ResetCounters() {
  std::lock_guard lock(impl_->countMu);
  impl_->requests.fill(0);
  for (auto& r : impl_->lastRequest) r.clear();
}

}  // namespace bd::testnet::chat
