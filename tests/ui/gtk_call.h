#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "internal/ui/gtk_thread.h"

// Calls into GTK from a test's own thread, the way the API's threads do.
namespace bd::uitest {

// Runs fn on the GTK thread and waits for its result.
template <class T>
T OnGtk(std::function<T()> fn) {
  std::promise<T> result;
  auto future = result.get_future();
  if (!ui::RunOnGtkThread([&] { result.set_value(fn()); })) return T{};
  return future.get();
}

// Asks done() on the GTK thread until it holds or the time is up.
inline bool WaitOnGtk(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!OnGtk<bool>(done)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace bd::uitest
