#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

#include <nlohmann/json.hpp>

#include "tests/app/task_poll.h"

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
  EXPECT_EQ(started["status"], "success") << started.dump();
  return PollTask([&client](const std::string& path) { return ParseAnswer(client.Get(path)); },
                  started["payload"].value("id", ""));
}

}  // namespace bd::app::testing
