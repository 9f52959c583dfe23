#include "app/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <cstdlib>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tests/support/connection_burst.h"
#include "tests/support/log_capture.h"
#include "tests/support/raw_exchange.h"

namespace bd::app {
namespace {

using namespace std::chrono_literals;

// A wait for the server's answer that no load comes near.
constexpr auto kAnswerLimit = 120s;

// The server's ends of the connections open to `port` in this process, by
// the port of their client, each with whether Nagle's algorithm is off on
// it: the connected sockets whose own port is the server's.
std::map<int, bool> ServerEnds(int port) {
  std::map<int, bool> ends;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in local{}, peer{};
    socklen_t n = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n) != 0 || local.sin_family != AF_INET ||
        ntohs(local.sin_port) != port) {
      continue;
    }
    n = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n) != 0) continue;  // the listener
    int on = 0;
    socklen_t len = sizeof on;
    ends[ntohs(peer.sin_port)] = ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) == 0 && on != 0;
  }
  return ends;
}

TEST(HttpServer, ABlockedConnectionHoldsUpNoOther) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  auto server = HttpServer::Listen(0, [released, &entered](api::Writer& w, api::Request& r) {
    if (r.path == "/block") {
      entered.set_value();
      released.wait();
    }
    w.SetHeader("X-Method", r.method);
    w.body = r.path + "|" + r.Query("a") + "|" + r.body;
  });
  ASSERT_TRUE(server) << server.error().Text();
  (*server)->Start();
  const int port = (*server)->Port();

  auto blocked = std::async(std::launch::async, [port] {
    httplib::Client c("127.0.0.1", port);
    auto res = c.Get("/block");
    return res ? res->body : std::string("no answer");
  });
  // The blocked request is in its handler before the other one goes.
  entered.get_future().wait();
  httplib::Client quick("127.0.0.1", port);
  quick.set_read_timeout(kAnswerLimit);
  auto res = quick.Post("/quick?a=1", "{\"x\":1}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "/quick|1|{\"x\":1}");
  EXPECT_EQ(res->get_header_value("X-Method"), "POST");
  EXPECT_EQ(blocked.wait_for(0s), std::future_status::timeout);

  release.set_value();
  EXPECT_EQ(blocked.get(), "/block||");
  (*server)->Stop();
}

// How fast the answers come is bench/api_latency_bench's to measure; this
// is what keeps them from waiting: every answer on a kept-alive connection
// goes out on a socket with Nagle's algorithm off, so a body written after
// its head never waits for the client's delayed acknowledgement of the
// head (about 40 ms for every poll of the page).
TEST(HttpServer, AnswersOnAKeptAliveConnectionAreNotHeldBack) {
  std::atomic<int> port{0};
  std::mutex mu;
  std::vector<std::map<int, bool>> seen;  // the server's ends as each request was handled
  auto server = HttpServer::Listen(0, [&](api::Writer& w, api::Request&) {
    auto ends = ServerEnds(port.load());
    {
      std::lock_guard lock(mu);
      seen.push_back(std::move(ends));
    }
    w.body = std::string(300, 'x');  // the size of the page's polls
  });
  ASSERT_TRUE(server) << server.error().Text();
  port = (*server)->Port();
  (*server)->Start();
  {
    httplib::Client c("127.0.0.1", (*server)->Port());
    c.set_keep_alive(true);
    c.set_read_timeout(kAnswerLimit);
    for (int i = 0; i < 21; ++i) {
      auto res = c.Get("/api/v1/info");
      ASSERT_TRUE(res);
      ASSERT_EQ(res->body.size(), 300u);
    }
  }  // the connection closes here, so the server need not wait it out
  (*server)->Stop();
  // The server ends a kept-alive connection after a few requests (5), and
  // the client opens the next: each connection is kept for more than one
  // request. The server's end of the one before may not be closed yet when
  // the next one's first request is handled.
  ASSERT_EQ(seen.size(), 21u);
  std::set<int> connections;
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    ASSERT_FALSE(seen[i].empty()) << "the request came on no connection";
    for (const auto& [client, noDelay] : seen[i]) {
      connections.insert(client);
      EXPECT_TRUE(noDelay) << "Nagle's algorithm is on";
    }
  }
  EXPECT_LT(connections.size(), seen.size()) << "no connection was kept alive";
}

// The limit holds on the length the head announces: the body is only
// skipped, never kept. The client announces one byte over the limit and
// sends a few bytes of it, so the server answers once its read of the
// rest times out: how fast a busy machine moves 64 MiB plays no part.
TEST(HttpServer, ABodyOverTheLimitIsRefusedBeforeItIsRead) {
  std::atomic<int> handled{0};
  auto server = HttpServer::Listen(0, [&](api::Writer& w, api::Request&) {
    ++handled;
    w.status = 403;
    w.body = "handler's own";
  });
  ASSERT_TRUE(server) << server.error().Text();
  (*server)->Start();
  const int port = (*server)->Port();
  const auto big = testnet::Exchange(port, "POST /api/v1/unpack HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                           "Connection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                                               std::to_string((64u << 20) + 1) + "\r\n\r\n" +
                                               std::string(4096, 'A'));
  EXPECT_EQ(big.status, 413) << big.head;
  const auto body = nlohmann::json::parse(big.body, nullptr, false);
  EXPECT_EQ(body["status"], "error") << big.body;
  EXPECT_EQ(body["payload"]["code"], 4110) << big.body;
  EXPECT_EQ(body["payload"]["message"], "Failed to parse Input JSON: the body is larger than 67108864 bytes");
  EXPECT_EQ(handled.load(), 0);
  // A handler's own error answers pass untouched.
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(kAnswerLimit);
  auto small = c.Post("/x", "{}", "application/json");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->status, 403);
  EXPECT_EQ(small->body, "handler's own");
  EXPECT_EQ(handled.load(), 1);
  (*server)->Stop();
}

// A handler that throws gets its connection a 500 with the error
// envelope, and the log a line at error level that names the request (a
// locker's code left out) and what was thrown; the server serves on.
TEST(HttpServer, AnExceptionOfAHandlerIsLoggedWithItsRequestBeforeThe500) {
  testnet::LogCapture log;
  auto server = HttpServer::Listen(0, [](api::Writer& w, api::Request& r) {
    if (r.path == "/api/v1/locker/ABC-DEFG") throw std::runtime_error("the record was cut short");
    if (r.path == "/api/v1/info") throw 7;
    w.body = "fine";
  });
  ASSERT_TRUE(server) << server.error().Text();
  (*server)->Start();
  httplib::Client c("127.0.0.1", (*server)->Port());
  c.set_read_timeout(kAnswerLimit);
  const struct {
    std::string path, line;
  } cases[] = {
      {"/api/v1/locker/ABC-DEFG", "GET /api/v1/locker/*** failed: the record was cut short; answered 500"},
      {"/api/v1/info", "GET /api/v1/info failed: an exception that is no std::exception; answered 500"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    auto res = c.Get(k.path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    const auto body = nlohmann::json::parse(res->body, nullptr, false);
    EXPECT_EQ(body["status"], "error") << res->body;
    EXPECT_EQ(body["payload"]["code"], 4100) << res->body;
    const std::string text = log.Text();
    const size_t at = text.find(k.line);
    ASSERT_NE(at, std::string::npos) << text;
    const size_t start = text.rfind('\n', at);
    const std::string line = text.substr(start == std::string::npos ? 0 : start + 1, at - start);
    EXPECT_NE(line.find(" ERROR "), std::string::npos) << line;
    EXPECT_EQ(text.find("ABC-DEFG"), std::string::npos) << text;
  }
  auto after = c.Get("/other");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
  EXPECT_EQ(after->body, "fine");
  (*server)->Stop();
}

TEST(HttpServer, ListensWithTheKernelsWholeBacklog) {
  // Both the API and the interface's file server listen through it.
  int somaxconn = 0;
  std::ifstream("/proc/sys/net/core/somaxconn") >> somaxconn;
  ASSERT_GT(somaxconn, 0);
  auto server = HttpServer::Listen(0, [](api::Writer&, api::Request&) {});
  ASSERT_TRUE(server) << server.error().Text();
  EXPECT_EQ(testnet::ListenBacklog((*server)->Port()), somaxconn);
  (*server)->Start();
  EXPECT_EQ(testnet::ListenBacklog((*server)->Port()), somaxconn);
  (*server)->Stop();
}

TEST(HttpServer, AnOccupiedPortIsRefusedWithTheReason) {
  auto first = HttpServer::Listen(0, [](api::Writer&, api::Request&) {});
  ASSERT_TRUE(first);
  auto second = HttpServer::Listen((*first)->Port(), [](api::Writer&, api::Request&) {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Text(),
            "listen tcp 127.0.0.1:" + std::to_string((*first)->Port()) + ": Address already in use");
}

}  // namespace
}  // namespace bd::app
