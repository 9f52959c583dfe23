/*
 * Gives blocking, deadline-bound calls over Beast's asynchronous WebSocket and TLS operations.
 * Open goes through name look-up, TCP connect, an optional proxy tunnel, the TLS handshake and the
 * WebSocket handshake; Send, Receive and Close then work on the open stream. Each step starts one
 * operation whose handler stores its result and sets a `done` flag, and Drive runs the private
 * io_context on the calling thread until that flag is set. A step that is cut off leaves the
 * connection unusable for good.
 */
#include "internal/chatkolva/ws_client.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <functional>
#include <optional>

#include "internal/chatkolva/proxy.h"
#include "internal/netio/settings.h"

namespace bd::chatkolva {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// TLS straight on the socket, without permessage-deflate (never offered):
// the deadlines are Drive's, so the layers that Beast adds for timeouts and
// write coalescing would only multiply the code every operation
// instantiates.
using Stream = websocket::stream<ssl::stream<tcp::socket>, false>;

std::string Why(const beast::error_code& ec) { return ec.message(); }

bool IsIpAddress(std::string_view host) {
  beast::error_code ec;
  asio::ip::make_address(std::string(host), ec);
  return !ec;
}

}  // namespace

struct WsConnection::Impl {
  explicit Impl(const netio::Interrupt* s) : stop(s) {}

  const netio::Interrupt* stop;
  asio::io_context ioc;
  ssl::context tls{ssl::context::tls_client};
  // Empty until Open has prepared `tls`. It is declared after `ioc` and `tls`, so it is destroyed
  // before the two objects it depends on.
  std::optional<Stream> ws;
  beast::flat_buffer buffer;
  // Set once a step was cut off: handlers of it may still be queued, so
  // the context is never run again.
  bool broken = false;

  bool Usable() const { return ws && !broken && ws->is_open(); }

  // Runs the started operations until `done`, the deadline or the
  // interrupt. Otherwise `abort` cancels them and their handlers run down;
  // the connection is then unusable.
  bool Drive(const bool& done, netio::Clock::time_point deadline, const std::function<void()>& abort) {
    // An io_context that was stopped or ran out of work returns at once from later runs until it
    // is restarted.
    ioc.restart();
    {
      netio::Interrupt::Registration onStop(stop, [this] { ioc.stop(); });
      while (!done && !ioc.stopped()) {
        // Zero means that no handler ran: the deadline passed, the context was stopped or no work
        // is left.
        if (ioc.run_one_until(deadline) == 0) break;
      }
    }
    // `done` decides, not the clock, so an operation that finished just as the deadline or the
    // interrupt arrived still counts as completed.
    if (done) return true;
    broken = true;
    abort();
    ioc.restart();
    // The handlers refer to local variables of the calling function. They must all have run before
    // Drive returns, or they would later write to variables that no longer exist.
    ioc.run();
    return false;
  }

  // Closing the socket makes its pending operations complete with an error, which lets the final
  // run in Drive come to an end.
  void CloseSocket() {
    beast::error_code ignored;
    if (ws) beast::get_lowest_layer(*ws).close(ignored);
  }

  perror::Result<> Connect(tcp::socket& socket, const std::string& host, uint16_t port,
                           netio::Clock::time_point deadline) {
    tcp::resolver resolver(ioc);
    bool done = false;
    beast::error_code result;
    tcp::resolver::results_type found;
    resolver.async_resolve(host, std::to_string(port), [&](beast::error_code ec, tcp::resolver::results_type r) {
      result = ec;
      found = std::move(r);
      done = true;
    });
    // Drive also returns false on an interrupt, so here and in the later steps "timeout" covers
    // both cases.
    if (!Drive(done, deadline, [&] { resolver.cancel(); })) return perror::FailPlain("lookup " + host + ": timeout");
    if (result) return perror::FailPlain("lookup " + host + ": " + Why(result));
    done = false;
    // Tries the resolved addresses one after another until one connects; the single deadline
    // covers all the attempts together.
    asio::async_connect(socket, found, [&](beast::error_code ec, const tcp::endpoint&) {
      result = ec;
      done = true;
    });
    if (!Drive(done, deadline, [this] { CloseSocket(); })) return perror::FailPlain("dial " + host + ": timeout");
    if (result) return perror::FailPlain("dial " + host + ": " + Why(result));
    return {};
  }

  // The tunnel: "CONNECT host:port", and a 2xx answer of the proxy.
  perror::Result<> Tunnel(const ProxyTarget& proxy, const std::string& authority, netio::Clock::time_point deadline) {
    // The request goes over the bare TCP socket, because TLS starts only once the proxy has opened
    // the way to the server.
    auto& stream = beast::get_lowest_layer(*ws);
    http::request<http::empty_body> req{http::verb::connect, authority, 11};
    req.set(http::field::host, authority);
    if (!proxy.authorization.empty()) req.set(http::field::proxy_authorization, proxy.authorization);
    bool done = false;
    beast::error_code result;
    http::async_write(stream, req, [&](beast::error_code ec, size_t) {
      result = ec;
      done = true;
    });
    if (!Drive(done, deadline, [this] { CloseSocket(); })) return perror::FailPlain("proxy CONNECT: timeout");
    if (result) return perror::FailPlain("proxy CONNECT: " + Why(result));
    http::response_parser<http::empty_body> answer;
    answer.skip(true);  // an answer to CONNECT has no body
    // This buffer is dropped on return. In TLS the client speaks first, so no tunnel bytes are
    // expected behind the proxy's header.
    beast::flat_buffer head;
    done = false;
    http::async_read(stream, head, answer, [&](beast::error_code ec, size_t) {
      result = ec;
      done = true;
    });
    if (!Drive(done, deadline, [this] { CloseSocket(); })) return perror::FailPlain("proxy answer: timeout");
    if (result) return perror::FailPlain("proxy answer: " + Why(result));
    const unsigned status = answer.get().result_int();
    if (status < 200 || status > 299) return perror::FailPlain("proxy refused the tunnel: " + std::to_string(status));
    return {};
  }

  perror::Result<> Open(std::string_view hostView, uint16_t port, netio::Clock::time_point deadline) {
    const std::string host(hostView);
    // An IPv6 address needs brackets to keep its colons apart from the port: "::1" with port 443
    // gives "[::1]:443", while "example.org" gives "example.org:443".
    const std::string authority = host.find(':') != std::string::npos ? "[" + host + "]:" + std::to_string(port)
                                                                       : host + ":" + std::to_string(port);
    beast::error_code ec;
    tls.set_verify_mode(ssl::verify_peer);
    if (const std::string trust = netio::TRUST_STORE_FILE.get(); !trust.empty()) {
      tls.load_verify_file(trust, ec);
      if (ec) return perror::FailPlain("trust store " + trust + ": " + Why(ec));
    } else {
      tls.set_default_verify_paths(ec);
      if (ec) return perror::FailPlain("the platform's trust store: " + Why(ec));
    }
    // Built after the trust settings, because the TLS session takes over the context's settings
    // when it is created.
    ws.emplace(ioc, tls);
    SSL* native = ws->next_layer().native_handle();
    // The certificate must name the host we asked for: its IP address or
    // its name (which also goes out as the server name).
    if (IsIpAddress(host)) {
      // No server name is sent here, since that TLS extension does not allow literal IP addresses.
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(native), host.c_str());
    } else {
      SSL_set1_host(native, host.c_str());
      SSL_set_tlsext_host_name(native, host.c_str());
    }

    // There are three outcomes: an error ends the opening, an empty value means a direct
    // connection, and a target means going through that proxy. In the last case the server's name
    // is not looked up here but passed to the proxy.
    auto proxy = ProxyFor(host);
    if (!proxy) return perror::Fail(proxy.error());
    auto& socket = beast::get_lowest_layer(*ws);
    if (*proxy) {
      if (auto ok = Connect(socket, (*proxy)->host, (*proxy)->port, deadline); !ok) return ok;
      if (auto ok = Tunnel(**proxy, authority, deadline); !ok) return ok;
    } else {
      if (auto ok = Connect(socket, host, port, deadline); !ok) return ok;
    }

    bool done = false;
    beast::error_code result;
    ws->next_layer().async_handshake(ssl::stream_base::client, [&](beast::error_code e) {
      result = e;
      done = true;
    });
    if (!Drive(done, deadline, [this] { CloseSocket(); })) return perror::FailPlain("TLS handshake: timeout");
    if (result) return perror::FailPlain("TLS handshake: " + Why(result));

    // Beast's own timers stay off, so that the deadline given to Drive is the one limit on a step.
    // The context runs only inside Drive, so nothing could serve pings between calls anyway.
    websocket::stream_base::timeout none;
    none.handshake_timeout = websocket::stream_base::none();
    none.idle_timeout = websocket::stream_base::none();
    none.keep_alive_pings = false;
    ws->set_option(none);
    ws->binary(true);
    // A longer message makes the read fail instead of growing the buffer further.
    ws->read_message_max(kMaxWebSocketMessage);
    done = false;
    ws->async_handshake(authority, "/", [&](beast::error_code e) {
      result = e;
      done = true;
    });
    if (!Drive(done, deadline, [this] { CloseSocket(); })) return perror::FailPlain("WebSocket handshake: timeout");
    if (result) return perror::FailPlain("WebSocket handshake: " + Why(result));
    return {};
  }
};

WsConnection::WsConnection(const netio::Interrupt* stop) : impl_(std::make_unique<Impl>(stop)) {}

// Defined here because destroying `impl_` needs the complete Impl type. No close message is sent;
// a caller who wants one calls Close first.
WsConnection::~WsConnection() = default;

perror::Result<> WsConnection::Open(std::string_view host, uint16_t port, netio::Clock::time_point deadline) {
  // Building the TLS stream and some set-up calls report failure by throwing; callers get these
  // failures as plain errors like the rest.
  try {
    return impl_->Open(host, port, deadline);
  } catch (const std::exception& e) {
    return perror::FailPlain(e.what());
  }
}

perror::Result<> WsConnection::Send(std::span<const uint8_t> message, netio::Clock::time_point deadline) {
  if (!impl_->Usable()) return perror::FailPlain("the connection is not open");
  bool done = false;
  beast::error_code result;
  // The buffer only points at the caller's bytes. That is enough, because Drive does not return
  // before the write's handler has run.
  impl_->ws->async_write(asio::buffer(message.data(), message.size()), [&](beast::error_code ec, size_t) {
    result = ec;
    done = true;
  });
  if (!impl_->Drive(done, deadline, [this] { impl_->CloseSocket(); })) return perror::FailPlain("i/o timeout");
  if (result) return perror::FailPlain(Why(result));
  return {};
}

WsConnection::Received WsConnection::Receive(netio::Clock::time_point deadline) {
  Received r;
  if (!impl_->Usable()) {
    r.error = "the connection is not open";
    return r;
  }
  bool done = false;
  beast::error_code result;
  // async_read appends to the buffer, so the previous message has to be removed first.
  impl_->buffer.clear();
  impl_->ws->async_read(impl_->buffer, [&](beast::error_code ec, size_t) {
    result = ec;
    done = true;
  });
  if (!impl_->Drive(done, deadline, [this] { impl_->CloseSocket(); })) {
    r.kind = Received::Timeout;
    r.error = "i/o timeout";
    return r;
  }
  // A close message from the server ends up here too, as does a message over the size limit.
  if (result) {
    r.error = Why(result);
    return r;
  }
  // A flat_buffer keeps its content in one contiguous block, so pointer and size cover the whole
  // message. An empty message is still returned as Message, with empty data.
  const auto data = impl_->buffer.cdata();
  const auto* p = static_cast<const uint8_t*>(data.data());
  r.kind = Received::Message;
  r.data.assign(p, p + data.size());
  return r;
}

void WsConnection::Close(netio::Clock::time_point deadline) {
  if (!impl_->Usable()) return;
  bool done = false;
  // Sends the close message and waits for the server's reply. The outcome is ignored; if the
  // deadline passes first, the socket is simply closed.
  impl_->ws->async_close(websocket::close_code::normal, [&](beast::error_code) { done = true; });
  impl_->Drive(done, deadline, [this] { impl_->CloseSocket(); });
}

}  // namespace bd::chatkolva
