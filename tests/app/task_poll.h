#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

// Polling a task of the API as the page does, for the end-to-end tests.
namespace bd::app::testing {

// The task's record once it no longer runs (or after two minutes); `get`
// answers the envelope of GET on a path.
inline nlohmann::json PollTask(const std::function<nlohmann::json(const std::string&)>& get, const std::string& id) {
  nlohmann::json task;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  do {
    task = get("/api/v1/tasks/" + id)["payload"];
    if (task["status"] != "running") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return task;
}

}  // namespace bd::app::testing
