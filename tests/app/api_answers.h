#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

// Reading the real program's API answers as the page does.
namespace bd::app::testing {

// The envelope of an answer, which always comes with HTTP 200.
inline nlohmann::json ParseAnswer(const httplib::Result& res) {
  EXPECT_TRUE(res);
  if (!res) return {};
  EXPECT_EQ(res->status, 200);
  return nlohmann::json::parse(res->body, nullptr, false);
}

// Polls the task that a task route started until it is no longer running
// (a minute at most); its last record.
inline nlohmann::json PollStarted(httplib::Client& client, const nlohmann::json& started) {
  using namespace std::chrono_literals;
  EXPECT_EQ(started["status"], "success") << started.dump();
  const std::string id = started["payload"].value("id", "");
  nlohmann::json task;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  do {
    task = ParseAnswer(client.Get("/api/v1/tasks/" + id))["payload"];
    if (task["status"] != "running") break;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return task;
}

}  // namespace bd::app::testing
