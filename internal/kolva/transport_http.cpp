#include <condition_variable>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "internal/kolva/detection_agent.h"
#include "internal/kolva/transport_settings.h"

// The HTTPS exchange of HTTP mode: one POST of the request's bytes to
// "/service/kolvax" on the server's host from HTTP_HOSTS, the certificate
// verified against TRUST_STORE_FILE (or the platform's store). The whole
// exchange is bounded by the command's time-out T.
namespace bd::kolva {

namespace {

constexpr const char* kPath = "/service/kolvax";
constexpr int kDefaultHttpsPort = 443;

// "host", "host:port", "[v6]" or "[v6]:port"; 443 when no port is given.
bool SplitHost(const std::string& entry, std::string& host, int& port) {
  std::string rest;
  if (entry.starts_with("[")) {
    const size_t close = entry.find(']');
    if (close == std::string::npos) return false;
    host = entry.substr(1, close - 1);
    rest = entry.substr(close + 1);
  } else {
    const size_t colon = entry.rfind(':');
    host = entry.substr(0, colon);
    if (colon != std::string::npos) rest = entry.substr(colon);
  }
  port = kDefaultHttpsPort;
  if (!rest.empty()) {
    const std::string digits = rest.substr(1);
    if (rest[0] != ':' || digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    port = std::stoi(digits);
  }
  return !host.empty() && port > 0 && port <= 65535;
}

// Stops the client once the deadline has passed, so that no phase of the
// exchange (connect, handshake, write or read) can outlast it.
class Deadline {
 public:
  Deadline(httplib::ClientImpl& client, std::chrono::milliseconds t)
      : thread_([this, &client, until = Clock::now() + t] {
          std::unique_lock lock(mu_);
          if (cv_.wait_until(lock, until, [this] { return done_; })) return;
          fired_ = true;
          // A stop that lands before the socket exists does nothing, so keep
          // stopping until the exchange gives up.
          while (!done_) {
            client.stop();
            cv_.wait_for(lock, std::chrono::milliseconds(10), [this] { return done_; });
          }
        }) {}
  ~Deadline() { Disarm(); }
  void Disarm() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  bool Fired() {
    std::lock_guard lock(mu_);
    return fired_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

}  // namespace

Result DetectionAgent::SendRequestHTTP(const logger::Context& ctx, const packet::RequestPacket& request) const {
  const auto start = Clock::now();
  const auto t = std::chrono::milliseconds(Timeout);

  auto bytes = SerializePacket(ctx, request);
  if (!bytes) {
    logError(ctx, "Failed to serialize packet: %s", bytes.error().Text());
    return FailedResult(index, config::REMOTE_RESULT_ERROR_SKIPPED);
  }
  std::string host;
  int port = 0;
  if (const std::string entry = HttpHost(index); entry.empty() || !SplitHost(entry, host, port)) {
    logError(ctx, "No HTTPS host for this KOLVA: '%s'", entry);
    return FailedResult(index, config::REMOTE_RESULT_ERROR_SKIPPED);
  }

  httplib::SSLClient client(host, port);
  client.enable_server_certificate_verification(true);
  if (const std::string trust = TRUST_STORE_FILE.get(); !trust.empty()) client.set_ca_cert_path(trust.c_str());
  client.set_connection_timeout(t);
  client.set_read_timeout(t);
  client.set_write_timeout(t);
  client.set_keep_alive(false);

  bool deadlinePassed = false;
  httplib::Result res = [&] {
    Deadline deadline(client, t);
    auto r = client.Post(kPath, reinterpret_cast<const char*>(bytes->data()), bytes->size(),
                         "application/octet-stream");
    deadline.Disarm();
    deadlinePassed = deadline.Fired();
    return r;
  }();
  const bool timedOut = deadlinePassed || res.error() == httplib::Error::ConnectionTimeout ||
                        (!res && Clock::now() - start >= t);
  if (!res) {
    logError(ctx, "Failed to write to HTTP socket: %s", httplib::to_string(res.error()));
    return FailedResult(index, timedOut ? config::REMOTE_RESULT_ERROR_TIMEOUT : config::REMOTE_RESULT_ERROR_COMMON);
  }
  log(ctx, "sent %s request of %d bytes, timeout %d ms", CurrentContext, bytes->size(), Timeout);
  if (res->status != 200) {
    logError(ctx, "Invalid status: %d", res->status);
    return FailedResult(index, config::REMOTE_RESULT_ERROR_COMMON);
  }
  const auto* body = reinterpret_cast<const uint8_t*>(res->body.data());
  return FinishWhole(ctx, request, std::span(body, res->body.size()), start);
}

}  // namespace bd::kolva
