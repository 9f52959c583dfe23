/*
 * A locked first-in, first-out queue between the agents and the thread that collects their
 * results.
 */
#include "internal/chatkolva/result.h"

namespace bd::chatkolva {

void ResultQueue::Put(Result r) {
  {
    std::lock_guard lock(mu_);
    results_.push_back(std::move(r));
  }
  cv_.notify_one();
}

std::optional<Result> ResultQueue::Take(std::optional<std::chrono::milliseconds> timeout) {
  std::unique_lock lock(mu_);
  // Rechecked on each wake-up, so a spurious one or an earlier Put does no harm.
  auto ready = [this] { return !results_.empty(); };
  if (timeout) {
    if (!cv_.wait_for(lock, *timeout, ready)) return std::nullopt;
  } else {
    cv_.wait(lock, ready);
  }
  Result r = std::move(results_.front());
  results_.pop_front();
  return r;
}

}  // namespace bd::chatkolva
