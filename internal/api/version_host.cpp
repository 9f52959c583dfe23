/*
 * Fetches the version text over plain HTTP within a time limit and holds the replaceable function
 * through which callers ask for it. FetchVersionHTTP splits the address, turns away names that
 * cannot resolve, then leaves the blocking exchange to a detached thread and waits on a future, so
 * the caller is bound by the limit and not by the sum of the client's separate time-outs. The
 * installed fetcher is one process-wide value, set and read under a mutex.
 */
#include "internal/api/version_host.h"

#include <charconv>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <httplib.h>

namespace bd::api {

namespace {

// A version line is a few bytes; anything longer is not one.
constexpr size_t kMaxBody = 1024;

using Answer = std::expected<std::string, FetchError>;

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

Answer Exchange(const std::string& name, int port, std::chrono::milliseconds limit) {
  httplib::Client cli(name, port);
  cli.set_connection_timeout(limit);
  cli.set_read_timeout(limit);
  cli.set_write_timeout(limit);
  std::string body;
  bool tooLong = false;
  auto res = cli.Get("/", [&](const char* data, size_t n) {
    // Tested before the append, so body never passes kMaxBody: with 1000 bytes held, a chunk of 24
    // is taken and one of 25 stops the transfer.
    if (body.size() + n > kMaxBody) {
      tooLong = true;
      return false;
    }
    body.append(data, n);
    return true;
  });
  // Comes before the test of res: a receiver that returns false cancels the request, and the
  // cancel error would hide the real reason.
  if (tooLong) return std::unexpected(FetchError{true, "the answer is longer than a version text"});
  if (!res) {
    const bool reading = res.error() == httplib::Error::Read;
    return std::unexpected(FetchError{reading, "Get \"http://" + name + ":" + std::to_string(port) + "/\": " +
                                                   httplib::to_string(res.error())});
  }
  return body;
}

// Must be held while the reference from Installed() is in use.
std::mutex fetcher_mu;
VersionFetcher& Installed() {
  static VersionFetcher current = FetchVersionHTTP;
  return current;
}

}  // namespace

Answer FetchVersionHTTP(const std::string& host, std::chrono::milliseconds limit) {
  std::string name = host;
  int port = 80;
  if (const size_t colon = host.rfind(':'); colon != std::string::npos) {
    name = host.substr(0, colon);
    const std::string digits = host.substr(colon + 1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // from_chars stops at the first character that is no digit, so the test of end refuses "80x";
    // "host:" has no digits and sets ec.
    if (ec != std::errc() || end != digits.data() + digits.size() || port < 1 || port > 65535) {
      return std::unexpected(FetchError{false, "invalid version host address \"" + host + "\""});
    }
  }
  // Names under ".invalid" never resolve; asking the name service for them
  // would only send a query out of the machine.
  if (name.empty() || EndsWith(name, ".invalid")) {
    return std::unexpected(FetchError{false, "lookup " + name + ": no such host"});
  }
  // A promise is used because the future of std::async would wait in its destructor for the
  // exchange to end, undoing the limit. The thread shares ownership, so a late set_value still
  // finds a live promise.
  auto done = std::make_shared<std::promise<Answer>>();
  auto answer = done->get_future();
  try {
    // The client's own time-outs end this thread soon after the limit; it
    // holds only copies, so it may outlive the call.
    std::thread([name, port, limit, done] { done->set_value(Exchange(name, port, limit)); }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(FetchError{false, e.what()});
  }
  if (answer.wait_for(limit) != std::future_status::ready) {
    return std::unexpected(FetchError{false, "Get \"http://" + host + "/\": no answer within " +
                                                 std::to_string(limit.count()) + " ms"});
  }
  return answer.get();
}

void SetVersionFetcher(VersionFetcher fetcher) {
  std::lock_guard lock(fetcher_mu);
  Installed() = fetcher ? std::move(fetcher) : VersionFetcher(FetchVersionHTTP);
}

VersionFetcher CurrentVersionFetcher() {
  std::lock_guard lock(fetcher_mu);
  // Returned as a copy, so a slow fetch runs outside the lock.
  return Installed();
}

}  // namespace bd::api
