#include "app/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include <httplib.h>

#include "app/router.h"
#include "internal/api/envelope.h"
#include "internal/files/files.h"

namespace bd::app {

namespace {

// One thread per connection instead of the library's fixed pool. The
// server's shutdown waits for every connection thread to end.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mu_);
      ++active_;
    }
    auto run = [this](std::function<void()>& f) {
      f();
      std::lock_guard lock(mu_);
      --active_;
      cv_.notify_all();
    };
    try {
      std::thread([run, fn]() mutable { run(fn); }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: serve the connection here rather than drop it.
      run(fn);
    }
  }

  void shutdown() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return active_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int active_ = 0;
};

// The largest body read. The biggest request is an import of a few coin
// files inline, each at most 16 MiB before its base64; a body is copied a
// few times on its way to the readers, so its size is bounded here, before
// it is read.
constexpr size_t kMaxBodyBytes = 64u << 20;

api::Request ToRequest(const httplib::Request& req) {
  api::Request r;
  r.method = req.method;
  r.path = req.path;
  r.target = req.target;
  r.body = req.body;
  for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
  for (const auto& [k, v] : req.params) r.query.emplace(k, v);
  return r;
}

void FromWriter(const api::Writer& w, httplib::Response& res) {
  res.status = w.status;
  for (const auto& [k, v] : w.headers) res.set_header(k, v);
  res.body = w.body;
}

// The answers that the library makes itself, without a body: a request it
// cannot read (400), a body over the limit (413), a target longer than it
// reads (414). They carry the envelope as every other answer of the API.
std::optional<perror::Error> OwnAnswer(int status) {
  switch (status) {
    case 400:
      return perror::New(perror::ERROR_DECODE_INPUT_JSON, "Bad Request: the request could not be read");
    case 413:
      return perror::New(perror::ERROR_DECODE_INPUT_JSON,
                         "Failed to parse Input JSON: the body is larger than " + std::to_string(kMaxBodyBytes) +
                             " bytes");
    case 414:
      return perror::New(perror::ERROR_DECODE_INPUT_JSON, "URI Too Long: the request line is longer than " +
                                                              std::to_string(CPPHTTPLIB_REQUEST_URI_MAX_LENGTH) +
                                                              " bytes");
    default:
      return std::nullopt;
  }
}

// The answer to a request whose handler threw: 500 with the error envelope,
// after a line at error level that names the request (its path as the log
// may show it) and what was thrown.
api::Writer Failed(const api::Request& r, std::exception_ptr thrown) {
  std::string what = "an exception that is no std::exception";
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  logger::L(r.ctx).Errorf("%s %s failed: %s; answered 500", r.method, RedactTarget(r.path), what);
  api::Writer w;
  w.status = 500;
  w.SetHeader("Content-Type", "application/json");
  api::ErrorResponse(r.ctx, w,
                     perror::New(perror::ERROR_INTERNAL,
                                 "Internal Server Error: the request failed, and the log says why"));
  return w;
}

// The listen backlog: the kernel's limit (net.core.somaxconn), which it
// caps any larger value to, else SOMAXCONN. The library listens with a
// backlog of 5: a burst of connections beyond it has its SYNs dropped,
// and each waits a second or more for its SYN to be sent again.
int ListenBacklog() {
  auto text = files::Posix().ReadRegular("/proc/sys/net/core/somaxconn", 64);
  int n = 0;
  if (text) {
    const auto* begin = reinterpret_cast<const char*>(text->data());
    std::from_chars(begin, begin + text->size(), n);
  }
  return n > SOMAXCONN ? n : SOMAXCONN;
}

// The reason a bind to 127.0.0.1:port fails, as the system gives it.
std::string BindFailure(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::strerror(errno);
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reason = "bind failed";
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    reason = std::strerror(errno);
  } else if (::listen(fd, 5) != 0) {
    reason = std::strerror(errno);
  }
  ::close(fd);
  return reason;
}

}  // namespace

HttpServer::HttpServer(std::unique_ptr<httplib::Server> server, int port) : server_(std::move(server)), port_(port) {}

perror::Result<std::unique_ptr<HttpServer>> HttpServer::Listen(int port, api::Handler handler) {
  auto server = std::make_unique<httplib::Server>();
  server->new_task_queue = [] { return new ThreadPerConnection; };
  server->set_address_family(AF_INET);
  // The library would also set SO_REUSEPORT, which lets a second program
  // listen on the same port and share its connections: one listener only.
  // TCP_NODELAY: an answer goes out in more than one write (its head, then
  // its body), and on a kept-alive connection Nagle's algorithm would hold
  // the body back until the client's delayed acknowledgement of the head,
  // some 40 ms for every poll of the page. Accepted sockets inherit it.
  // The callback sees the listening socket before its bind; it is kept to
  // widen its backlog once bound.
  auto listening = std::make_shared<socket_t>(INVALID_SOCKET);
  server->set_socket_options([listening](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    *listening = sock;
  });
  auto serve = [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    api::Request r = ToRequest(req);
    api::Writer w;
    try {
      handler(w, r);
    } catch (...) {
      // Handlers do not throw; should one, the connection still gets an
      // answer, the server lives on, and the log says which request it was.
      w = Failed(r, std::current_exception());
    }
    FromWriter(w, res);
  };
  server->set_payload_max_length(kMaxBodyBytes);
  // A handler's own answers are left as they are.
  server->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    const auto err = OwnAnswer(res.status);
    if (!err || !res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    api::Writer w;
    api::ErrorResponse({}, w, *err);
    res.set_content(w.body, "application/json");
    return httplib::Server::HandlerResponse::Handled;
  }));
  // Every path and method goes to the one handler, which routes itself: a
  // path with a line break (an encoded one) too, which "." would not match.
  const char* any = "[\\s\\S]*";
  server->Get(any, serve);
  server->Post(any, serve);
  server->Put(any, serve);
  server->Patch(any, serve);
  server->Delete(any, serve);
  server->Options(any, serve);
  int bound = port;
  if (port == 0) {
    bound = server->bind_to_any_port("127.0.0.1");
    if (bound < 0) return perror::FailPlain("listen tcp 127.0.0.1:0: " + BindFailure(0));
  } else if (!server->bind_to_port("127.0.0.1", port)) {
    return perror::FailPlain("listen tcp 127.0.0.1:" + std::to_string(port) + ": " + BindFailure(port));
  }
  // Listening again on a listening socket sets its backlog anew.
  if (*listening == INVALID_SOCKET || ::listen(*listening, ListenBacklog()) != 0) {
    return perror::FailPlain("listen tcp 127.0.0.1:" + std::to_string(bound) + ": the backlog cannot be set: " +
                             std::strerror(errno));
  }
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(server), bound));
}

HttpServer::~HttpServer() { Stop(); }

void HttpServer::Start() {
  if (acceptor_.joinable()) return;
  acceptor_ = std::thread([this] {
    if (!server_->listen_after_bind()) failed_ = true;
  });
  // stop() only acts on a running server, so Start returns once it runs.
  while (!server_->is_running() && !failed_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

perror::Result<> HttpServer::Wait() {
  if (acceptor_.joinable()) acceptor_.join();
  if (failed_) return perror::FailPlain("accept tcp 127.0.0.1:" + std::to_string(port_) + ": serving failed");
  return {};
}

void HttpServer::Stop() {
  if (!acceptor_.joinable()) return;
  server_->stop();
  acceptor_.join();
}

}  // namespace bd::app
