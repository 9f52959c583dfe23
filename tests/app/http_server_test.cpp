#include "app/http_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tests/support/connection_burst.h"

namespace bd::app {
namespace {

using namespace std::chrono_literals;

TEST(HttpServer, ABlockedConnectionHoldsUpNoOther) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto server = HttpServer::Listen(0, [released](api::Writer& w, api::Request& r) {
    if (r.path == "/block") released.wait();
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
  std::this_thread::sleep_for(100ms);
  httplib::Client quick("127.0.0.1", port);
  quick.set_read_timeout(2s);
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

TEST(HttpServer, AnswersOnAKeptAliveConnectionAreNotHeldBack) {
  // An answer the size of the page's polls; without TCP_NODELAY its body
  // waits for the client's delayed acknowledgement of its head (about 40 ms).
  auto server = HttpServer::Listen(0, [](api::Writer& w, api::Request&) { w.body = std::string(300, 'x'); });
  ASSERT_TRUE(server) << server.error().Text();
  (*server)->Start();
  std::vector<double> ms;
  {
    httplib::Client c("127.0.0.1", (*server)->Port());
    c.set_keep_alive(true);
    for (int i = 0; i < 21; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      auto res = c.Get("/api/v1/info");
      ASSERT_TRUE(res);
      ASSERT_EQ(res->body.size(), 300u);
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
  }  // the connection closes here, so the server need not wait it out
  std::nth_element(ms.begin(), ms.begin() + 10, ms.end());
  EXPECT_LT(ms[10], 20.0) << "median of 21 kept-alive requests, in ms";
  (*server)->Stop();
}

TEST(HttpServer, ABodyOverTheLimitIsRefusedBeforeItIsRead) {
  std::atomic<int> handled{0};
  auto server = HttpServer::Listen(0, [&](api::Writer& w, api::Request&) {
    ++handled;
    w.status = 403;
    w.body = "handler's own";
  });
  ASSERT_TRUE(server) << server.error().Text();
  (*server)->Start();
  httplib::Client c("127.0.0.1", (*server)->Port());
  auto big = c.Post("/api/v1/unpack", std::string((64u << 20) + 1, 'A'), "application/json");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  const auto body = nlohmann::json::parse(big->body);
  EXPECT_EQ(body["status"], "error");
  EXPECT_EQ(body["payload"]["code"], 4110);
  EXPECT_EQ(body["payload"]["message"], "Failed to parse Input JSON: the body is larger than 67108864 bytes");
  EXPECT_EQ(handled.load(), 0);
  // A handler's own error answers pass untouched.
  auto small = c.Post("/x", "{}", "application/json");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->status, 403);
  EXPECT_EQ(small->body, "handler's own");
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
