#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/api/handlers.h"
#include "internal/tasks/tasks.h"

// Polls GET /api/v1/tasks/{id} as the page does, until the task is no
// longer running or ten seconds have passed; returns the last envelope.
namespace bd::api::testing {

// Tasks time out after `timeout` of silence until the guard goes.
struct ShortTaskTimeout {
  explicit ShortTaskTimeout(std::chrono::milliseconds timeout) { tasks::SetTimingForTest({timeout, nullptr}); }
  ~ShortTaskTimeout() { tasks::SetTimingForTest({}); }
  ShortTaskTimeout(const ShortTaskTimeout&) = delete;
  ShortTaskTimeout& operator=(const ShortTaskTimeout&) = delete;
};

// The envelope of a handler's answer to a request with this body and these
// path variables.
inline nlohmann::json AnswerOf(void (*handler)(Writer&, Request&), const std::string& body,
                               std::map<std::string, std::string> vars = {}) {
  Request r;
  r.body = body;
  r.vars = std::move(vars);
  Writer w;
  handler(w, r);
  EXPECT_EQ(w.status, 200);
  return nlohmann::json::parse(w.body);
}

inline nlohmann::json PollTask(const std::string& id) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  nlohmann::json j;
  do {
    Request r;
    r.vars["id"] = id;
    Writer w;
    TaskReq(w, r);
    j = nlohmann::json::parse(w.body);
    if (j["payload"]["status"] != "running") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < deadline);
  return j;
}

}  // namespace bd::api::testing
