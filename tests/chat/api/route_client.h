#pragma once

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "app/middleware.h"
#include "app/routes.h"
#include "internal/config/config.h"

// The local API as the page reaches it, without a socket: the real route
// table behind the real middlewares, as a chat edition serves it (in a coin
// edition the routes that need the chat servers answer at once).
namespace bd::chat::api::testing {

class RouteClient {
 public:
  static constexpr int kPort = 8006;

  RouteClient() {
    config::IS_CHAT = true;
    app::BuildRouter(router_);
    handler_ = app::ApiHandler(router_, app::ApiGuard{kPort, ""});
  }
  ~RouteClient() { config::IS_CHAT = wasChat_; }
  RouteClient(const RouteClient&) = delete;
  RouteClient& operator=(const RouteClient&) = delete;

  // The envelope of the answer, which must come with HTTP 200. A request
  // with a body says it is JSON.
  nlohmann::json Call(const std::string& method, const std::string& target, const std::string& body = "",
                      bool withBody = false) {
    bd::api::Request r;
    r.method = method;
    r.target = target;
    r.path = target.substr(0, target.find('?'));
    r.headers.emplace("Host", "127.0.0.1:" + std::to_string(kPort));
    if (withBody || !body.empty()) r.headers.emplace("Content-Type", "application/json");
    r.body = body;
    bd::api::Writer w;
    handler_(w, r);
    EXPECT_EQ(w.status, 200) << method << " " << target;
    auto j = nlohmann::json::parse(w.body, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << w.body;
    return j;
  }
  nlohmann::json Get(const std::string& target) { return Call("GET", target); }
  nlohmann::json Post(const std::string& target, const nlohmann::json& body) {
    return Call("POST", target, body.dump(), true);
  }

 private:
  const bool wasChat_ = config::IS_CHAT.load();
  app::Router router_;
  bd::api::Handler handler_;
};

// The payload of a success; a failure is reported with the whole answer.
inline nlohmann::json Ok(const nlohmann::json& answer) {
  EXPECT_EQ(answer.value("status", ""), "success") << answer.dump();
  return answer.contains("payload") ? answer["payload"] : nlohmann::json();
}
// The payload of an error.
inline nlohmann::json Err(const nlohmann::json& answer) {
  EXPECT_EQ(answer.value("status", ""), "error") << answer.dump();
  return answer.contains("payload") ? answer["payload"] : nlohmann::json();
}
// {"code", "message", "details": null} of a coded error.
inline nlohmann::json Coded(int code, const std::string& message) {
  return {{"code", code}, {"message", message}, {"details", nullptr}};
}

}  // namespace bd::chat::api::testing
