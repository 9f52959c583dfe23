/*
 * Calls the router directly with requests built by hand, then once more through a listening HTTP
 * server, which decodes the path before the router sees it. Most handlers write nothing but their
 * own tag into the body, so the body tells which route answered. Routes are registered before
 * anything is served, and their order counts, because the first match wins. The final test builds
 * the application's own table and looks each route up by a path made from its pattern.
 */
#include "app/router.h"

#include <gtest/gtest.h>

#include <set>

#include "app/http_server.h"
#include "app/routes.h"
#include "tests/support/raw_exchange.h"

namespace bd::app {
namespace {

// A handler that records which route answered.
api::Handler Mark(std::string tag) {
  // The tag is moved into the closure, so the handler owns its text after Mark has returned.
  return [tag = std::move(tag)](api::Writer& w, api::Request&) { w.body = tag; };
}

api::Writer Serve(const Router& router, const std::string& method, const std::string& target) {
  api::Request r;
  r.method = method;
  r.target = target;
  // The path is the target up to the "?", with nothing decoded: "//api/v1/./info?a=1&b=2" gives
  // "//api/v1/./info". Without a "?", find returns npos and substr takes the whole target.
  r.path = target.substr(0, target.find('?'));
  api::Writer w;
  router.Serve(w, r);
  return w;
}

TEST(Router, VariablesMethodsAndOrder) {
  Router router;
  router.Handle("GET", "/api/v1/wallets/{name}", "getwallet", [](api::Writer& w, api::Request& r) {
    w.body = "get " + r.Var("name");
  });
  router.Handle("DELETE", "/api/v1/wallets/{name}", "deletewallet", Mark("delete"));
  router.Handle("GET", "/api/v1/wallets/{name}/leftovers", "leftovers", Mark("leftovers"));
  router.Handle("GET", "/api/v1/transactions/{name}/{guid}", "transactions",
                [](api::Writer& w, api::Request& r) { w.body = r.Var("name") + "|" + r.Var("guid"); });
  // An empty method matches whatever method is asked for, which the POST to "/" below relies on.
  router.Handle("", "/", "", Mark("root"));
  // Two routes with the same method and pattern: the one registered earlier has to answer.
  router.Handle("GET", "/api/v1/x", "first", Mark("first"));
  router.Handle("GET", "/api/v1/x", "second", Mark("second"));
  router.NotFound(Mark("not found"));

  EXPECT_EQ(Serve(router, "GET", "/api/v1/wallets/Default").body, "get Default");
  EXPECT_EQ(Serve(router, "DELETE", "/api/v1/wallets/Default").body, "delete");
  EXPECT_EQ(Serve(router, "GET", "/api/v1/wallets/Default/leftovers").body, "leftovers");
  EXPECT_EQ(Serve(router, "GET", "/api/v1/transactions/a/b").body, "a|b");
  EXPECT_EQ(Serve(router, "POST", "/").body, "root");
  EXPECT_EQ(Serve(router, "GET", "/api/v1/x").body, "first");
  // A trailing "/" is another path, and an empty segment is no variable.
  EXPECT_EQ(Serve(router, "GET", "/api/v1/wallets/").body, "not found");
  EXPECT_EQ(Serve(router, "GET", "/api/v1/x/").body, "not found");
  // A known path with another method.
  api::Writer w = Serve(router, "PUT", "/api/v1/wallets/Default");
  // The path matches the GET and DELETE patterns, so the NotFound handler stays out of it and the
  // router writes its own error envelope.
  EXPECT_EQ(w.status, 405);
  EXPECT_EQ(w.body,
            "{\"payload\":{\"code\":4153,\"message\":\"Method Not Allowed: /api/v1/wallets/Default takes no "
            "PUT\",\"details\":null},\"status\":\"error\"}\n");
}

TEST(Router, UncleanPathsRedirectToTheirCleanForm) {
  Router router;
  router.Handle("GET", "/api/v1/info", "info", Mark("info"));
  api::Writer w = Serve(router, "GET", "//api/v1/./info?a=1&b=2");
  EXPECT_EQ(w.status, 301);
  // Only the path is cleaned; the query goes into the Location unchanged, so a client that follows
  // it loses no parameters.
  EXPECT_EQ(w.Header("Location"), "/api/v1/info?a=1&b=2");
  EXPECT_EQ(w.body,
            "{\"payload\":{\"code\":4153,\"message\":\"Moved Permanently: the path in its clean form is in "
            "the Location header\",\"details\":null},\"status\":\"error\"}\n");

  // A ".." at the root stays at the root, and a path without a leading "/" gets one. A final "/"
  // is kept, but a final ".." leaves none behind: "/a/b/.." gives "/a" while "/a/b/../" gives
  // "/a/".
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", "/"},           {"/", "/"},         {"a/b", "/a/b"},     {"/a//b", "/a/b"},
               {"/a/./b/", "/a/b/"}, {"/a/../b", "/b"}, {"/../..", "/"},     {"/a/b/..", "/a"},
               {"/a/b/../", "/a/"}};
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
}

// The router sees the path as the server decoded it: an encoded "/" is a
// "/" (the path is then judged clean or not as any other), so
// "/api/v1%2Finfo" is "/api/v1/info" itself, and encoded dots make the
// segments they spell.
TEST(Router, AnEncodedSlashIsASlashOfTheDecodedPath) {
  Router router;
  router.Handle("GET", "/api/v1/info", "info", Mark("info"));
  router.NotFound(Mark("not found"));
  // Port 0 lets the system pick a free port, read back through Port(). The lambda holds the router
  // by reference, so the router is declared first and outlives the server.
  auto server = HttpServer::Listen(0, [&router](api::Writer& w, api::Request& r) { router.Serve(w, r); });
  ASSERT_TRUE(server) << server.error().Text();
  (*server)->Start();
  const struct {
    const char* target;
    int status;
    const char* location;  // "" for none
    const char* body;      // "" for the redirect's envelope
  } cases[] = {
      {"/api/v1%2Finfo", 200, "", "info"},
      {"/api%2Fv1%2finfo?a=1", 200, "", "info"},
      {"/api/v1%2F%2Finfo", 301, "/api/v1/info", ""},
      {"/api/v1/x/%2E%2E/info", 301, "/api/v1/info", ""},
      {"/api/v1%2Finfo%2F", 200, "", "not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto got = testnet::Exchange((*server)->Port(), std::string("GET ") + c.target +
                                                               " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                               "Connection: close\r\n\r\n");
    EXPECT_EQ(got.status, c.status) << got.head;
    if (*c.location) {
      // The line break added to the head closes its last line, so a Location there matches too.
      // The one after the expected path keeps a longer path from passing as a match.
      EXPECT_NE((got.head + "\r\n").find(std::string("Location: ") + c.location + "\r\n"), std::string::npos)
          << got.head;
    } else {
      EXPECT_EQ(got.body, c.body);
    }
  }
  (*server)->Stop();
}

// The path is cleaned before it is matched, so a doubled "/" or a "." segment does not let the
// code through. Whatever follows the locker segment becomes one "***", further segments included,
// while the query stays.
TEST(Router, LoggedPathsHideTheTransmitCode) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"/api/v1/locker/ABC-DEFG", "/api/v1/locker/***"},
               {"/api/v1/locker/ABC-DEFG?x=1", "/api/v1/locker/***?x=1"},
               {"/api/v1/locker//ABC-DEFG", "/api/v1/locker/***"},
               {"/api/v1/locker/./ABC-DEFG/more", "/api/v1/locker/***"},
               {"/api/v1/locker", "/api/v1/locker"},
               {"/api/v1/info", "/api/v1/info"}};
  for (const auto& c : cases) EXPECT_EQ(RedactTarget(c.in), c.out) << c.in;
}

TEST(RouteTable, FiftySevenRoutesEachReachable) {
  Router router;
  BuildRouter(router);
  const auto& routes = router.Routes();
  ASSERT_EQ(routes.size(), 57u);
  std::set<std::string> names;
  for (const auto& route : routes) {
    // Every route is the first to match its own path and method, so none is
    // hidden by an earlier one.
    std::string path;
    // A variable segment is filled with "x", so "/api/v1/tasks/{id}" is looked up as
    // "/api/v1/tasks/x".
    for (const auto& seg : route.segments) path += "/" + (seg.starts_with("{") ? std::string("x") : seg);
    if (route.pattern == "/") path = "/";
    // A route without a method takes any, so GET stands in for it here.
    auto m = router.Find(route.method.empty() ? "GET" : route.method, path);
    ASSERT_NE(m.route, nullptr) << route.pattern;
    // Addresses are compared, not patterns, so an earlier route with an equal pattern would still
    // fail. This works because routes refers to the router's own list.
    EXPECT_EQ(m.route, &route) << route.pattern;
    // Of 57 routes one repeats a name and one has none, which leaves the 55 distinct names
    // expected below.
    if (!route.name.empty()) names.insert(route.name);
  }
  // Two routes share the name "chat-post"; every other name is its own.
  EXPECT_EQ(names.size(), 55u);
  EXPECT_EQ(routes[43].name, "chat-post");
  EXPECT_EQ(routes[44].name, "chat-post");
  EXPECT_EQ(routes[15].pattern, "/api/v1/tasks/{id}");
  EXPECT_EQ(routes[56].pattern, "/api/v1/window/resize");
}

}  // namespace
}  // namespace bd::app
