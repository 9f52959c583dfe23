// The API's middlewares and safety rules over the real route table, without
// a socket.
#include "app/middleware.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/backend.h"
#include "app/routes.h"
#include "internal/logger/logger.h"
#include "internal/tasks/tasks.h"

namespace bd::app {
namespace {

// Passes hand-made requests through the API's handler chain, which SetUp builds from the real
// routes and a guard of one port and one page origin, then checks the status, headers and body
// left in the writer. Errors can arrive with HTTP 200, so the tests read the code in the body as
// well as the status. One test swaps in a handler for another edition over the same router. The
// log tests add a log file in a temporary folder; it is flushed before it is read, and stays open
// until the tasks are idle.
constexpr int kPort = 8006;
const std::string kWindow = "http://localhost:3094";
// Compared byte for byte, so the key order and the closing newline count too.
const std::string kEmpty = "{\"payload\":{},\"status\":\"success\"}\n";

class Middleware : public ::testing::Test {
 protected:
  void SetUp() override {
    tasks::InitTasks();
    BuildRouter(router_);
    handler_ = ApiHandler(router_, ApiGuard{kPort, kWindow});
  }

  // Runs one request through handler_ and returns what it wrote. The path is the target up to the
  // first '?', or the whole target when there is none.
  api::Writer Call(const std::string& method, const std::string& target, api::Headers headers = {},
                   std::string body = "") {
    api::Request r;
    r.method = method;
    r.target = target;
    r.path = target.substr(0, target.find('?'));
    // The default Host satisfies the guard, so tests of other rules are not refused for lacking
    // one. A Host that the test gives is kept, even an empty one.
    if (!headers.contains("Host")) headers.emplace("Host", "127.0.0.1:" + std::to_string(kPort));
    r.headers = std::move(headers);
    r.body = std::move(body);
    api::Writer w;
    handler_(w, r);
    return w;
  }

  // The error code of an answer; 0 for a success.
  static int Code(const api::Writer& w) { return nlohmann::json::parse(w.body)["payload"].value("code", 0); }

  // Declared before handler_, so it is destroyed after the handler made from it.
  Router router_;
  api::Handler handler_;
};

TEST_F(Middleware, RootAnswersTheEmptySuccessToAnyMethod) {
  for (const char* m : {"GET", "POST", "DELETE"}) {
    api::Writer w = Call(m, "/");
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.body, kEmpty) << m;
    EXPECT_EQ(w.Header("Content-Type"), "application/json");
    EXPECT_EQ(w.Header("Access-Control-Allow-Origin"), "*");
  }
}

TEST_F(Middleware, UnknownPathIs4153) {
  // The closing slash matters: with no wallet name after it, this matches no route. The error
  // still comes with HTTP 200.
  api::Writer w = Call("GET", "/api/v1/wallets/");
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body,
            "{\"payload\":{\"code\":4153,\"message\":\"Service Not Found. Invalid URL\",\"details\":null},"
            "\"status\":\"error\"}\n");
  EXPECT_EQ(w.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(w.Header("Access-Control-Allow-Headers"), "Content-Type");
}

TEST_F(Middleware, KnownPathWithAnotherMethodIs405) {
  // The body's code is 4153 as for an unknown path; only the HTTP status tells the two apart.
  api::Writer w = Call("DELETE", "/api/v1/info");
  EXPECT_EQ(w.status, 405);
  EXPECT_EQ(nlohmann::json::parse(w.body)["payload"]["code"], 4153);
  EXPECT_EQ(w.Header("Content-Type"), "application/json");
}

TEST_F(Middleware, UncleanPathIsRedirected) {
  api::Writer w = Call("GET", "/api//v1/info");
  EXPECT_EQ(w.status, 301);
  EXPECT_EQ(w.Header("Location"), "/api/v1/info");
  EXPECT_EQ(nlohmann::json::parse(w.body)["payload"]["message"], "Moved Permanently: the path in its clean form is in the Location header");
  EXPECT_EQ(w.Header("Content-Type"), "application/json");
}

TEST(NotBuilt, RouteWithoutItsOperationSaysSo) {
  api::Request r;
  api::Writer w;
  // NotBuilt makes a handler for the named feature; an empty request is enough, since the answer
  // depends on the name alone.
  NotBuilt("chat routes")(w, r);
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body,
            "{\"payload\":{\"code\":4153,\"message\":\"Service Not Available. This build has no chat routes "
            "yet\",\"details\":null},\"status\":\"error\"}\n");
}

TEST_F(Middleware, PreflightFromTheWindowsPage) {
  api::Writer w = Call("OPTIONS", "/api/v1/import",
                       {{"Origin", kWindow}, {"Access-Control-Request-Method", "POST"},
                        {"Access-Control-Request-Headers", "content-type"}});
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "");
  // The guard's origin comes back by name, not as the "*" that requests without an Origin get.
  EXPECT_EQ(w.Header("Access-Control-Allow-Origin"), kWindow);
  EXPECT_EQ(w.Header("Access-Control-Allow-Headers"), "Content-Type,Accept");
  EXPECT_EQ(w.Header("Access-Control-Allow-Methods"), "GET,HEAD,POST,PUT,DELETE,PATCH");
  EXPECT_EQ(w.Header("Content-Type"), "");
}

TEST_F(Middleware, TheWindowsPageGetsItsOriginBack) {
  api::Writer w = Call("GET", "/api/v1/tasks/nope", {{"Origin", kWindow}, {"Sec-Fetch-Site", "same-site"}});
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.Header("Access-Control-Allow-Origin"), kWindow);
  // 4121 comes from the task lookup, which shows that the request passed the guard and reached its
  // route.
  EXPECT_EQ(Code(w), 4121);
}

TEST_F(Middleware, OtherWebPagesAreRefused) {
  api::Writer get = Call("GET", "/api/v1/settings", {{"Origin", "http://evil.example"}});
  EXPECT_EQ(get.status, 403);
  EXPECT_EQ(Code(get), 4211);
  // Without this header a browser keeps the answer from the page that asked.
  EXPECT_EQ(get.Header("Access-Control-Allow-Origin"), "");

  api::Writer preflight =
      Call("OPTIONS", "/api/v1/import", {{"Origin", "http://localhost:3095"}, {"Access-Control-Request-Method", "POST"}});
  EXPECT_EQ(preflight.status, 403);
  EXPECT_EQ(preflight.Header("Access-Control-Allow-Origin"), "");
  EXPECT_EQ(preflight.Header("Access-Control-Allow-Methods"), "");

  // Browsers leave Origin out of some GET requests, so Sec-Fetch-Site alone must be enough to
  // refuse one.
  api::Writer crossSite = Call("GET", "/api/v1/info", {{"Sec-Fetch-Site", "cross-site"}});
  EXPECT_EQ(crossSite.status, 403);
  EXPECT_EQ(Code(crossSite), 4211);
}

// The page of a local file sends the Origin "null", and so can any
// sandboxed page of any web site: it never counts as the window's page, on
// any route, the chat routes among them.
TEST_F(Middleware, OnlyTheWindowsOriginNeverNull) {
  handler_ = ApiHandler(router_, ApiGuard{kPort, AllowedOrigin(ChooseEdition("fenwy_chat"))});
  for (const char* path : {"/api/v1/info", "/api/v1/chat/contacts"}) {
    for (const char* origin : {"null", "file://", "http://localhost:3094", "http://127.0.0.1:3294"}) {
      api::Writer w = Call("GET", path, {{"Origin", origin}});
      EXPECT_EQ(w.status, 403) << path << " " << origin;
      EXPECT_EQ(Code(w), 4211) << path << " " << origin;
      EXPECT_EQ(w.Header("Access-Control-Allow-Origin"), "") << path << " " << origin;
    }
    api::Writer page = Call("GET", path, {{"Origin", "http://localhost:3294"}, {"Sec-Fetch-Site", "same-site"}});
    // Only the guard is under test here, so whatever else the route answers is accepted.
    EXPECT_NE(page.status, 403) << path;
    EXPECT_EQ(page.Header("Access-Control-Allow-Origin"), "http://localhost:3294") << path;
  }
}

TEST_F(Middleware, HostMustNameThisServer) {
  // The name must match whole, in upper or lower case, and the port must be there: "localhost"
  // alone fails, and so does a longer name that merely begins with 127.0.0.1.
  struct Case {
    const char* host;
    bool ok;
  } cases[] = {
      {"127.0.0.1:8006", true},        {"localhost:8006", true},  {"LocalHost:8006", true},
      {"localhost", false},            {"localhost:8007", false}, {"evil.example:8006", false},
      {"127.0.0.1.evil.example:8006", false}, {"", false},       {"[::1]:8006", false},
  };
  for (const auto& c : cases) {
    api::Writer w = Call("GET", "/", {{"Host", c.host}});
    EXPECT_EQ(w.status, c.ok ? 200 : 403) << c.host;
    EXPECT_EQ(Code(w) == 4211, !c.ok) << c.host;
  }
}

TEST_F(Middleware, ABodyMustBeJSON) {
  api::Writer plain = Call("POST", "/api/v1/settings", {{"Content-Type", "text/plain"}}, "{}");
  EXPECT_EQ(plain.status, 415);
  EXPECT_EQ(Code(plain), 4110);
  // A body with no Content-Type is refused like one of the wrong type.
  api::Writer none = Call("POST", "/api/v1/settings", {}, "{}");
  EXPECT_EQ(none.status, 415);
  // A body-less request needs no content type.
  EXPECT_EQ(Call("POST", "/", {}, "").status, 200);
  // The type is matched without regard to case, and the charset parameter after it is ignored.
  api::Writer json = Call("POST", "/", {{"Content-Type", "Application/JSON; charset=utf-8"}}, "{}");
  EXPECT_EQ(json.status, 200);
  EXPECT_EQ(json.body, kEmpty);
}

// Request ids and redaction, read back from "main.log".
class MiddlewareLog : public Middleware {
 protected:
  void SetUp() override {
    Middleware::SetUp();
    // The process id keeps test processes that run at the same time out of each other's folders;
    // what an earlier process with the same id left is removed first.
    root_ = std::filesystem::temp_directory_path() / ("mw_log_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    ASSERT_TRUE(logger::Init(root_.string(), false));
  }
  void TearDown() override {
    // A route may have started a task that still writes to the log.
    EXPECT_EQ(tasks::WaitIdle(std::chrono::seconds(60)), 0u);
    logger::Shutdown();
    std::filesystem::remove_all(root_);
  }
  std::string Log() {
    // Lines still held in the logger would be missing from the file without this.
    logger::Flush();
    std::ifstream in(root_ / "main.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path root_;
};

TEST_F(MiddlewareLog, RequestIdsCarryTheRouteName) {
  Call("GET", "/api/v1/tasks/123");
  Call("GET", "/api/v1/unknown");
  const std::string log = Log();
  EXPECT_TRUE(std::regex_search(log, std::regex(" gettask-[0-9a-f]{12} API Request GET /api/v1/tasks/123\n"))) << log;
  // The two spaces stand where an id would be: a path that matches no route has no route name to
  // build one from.
  EXPECT_TRUE(std::regex_search(log, std::regex(":[0-9]+  Invalid URL requested /api/v1/unknown\n"))) << log;
}

TEST_F(MiddlewareLog, TransmitCodesNeverReachTheLog) {
  // Three ways through the chain: a matched route, a path that needs cleaning, and a request
  // refused for its Origin. The code has to be masked on each of them.
  Call("GET", "/api/v1/locker/ABC-DEFG");
  Call("GET", "/api/v1/locker//ABC-DEFG");
  Call("POST", "/api/v1/locker/ABC-DEFG", {{"Origin", "http://evil.example"}});
  const std::string log = Log();
  EXPECT_NE(log.find("API Request GET /api/v1/locker/***"), std::string::npos) << log;
  EXPECT_EQ(log.find("ABC-DEFG"), std::string::npos) << log;
}

}  // namespace
}  // namespace bd::app
