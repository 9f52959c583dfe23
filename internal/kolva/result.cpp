/*
 * Passes results from senders to a taker through a single slot guarded by one mutex and condition
 * variable.
 */
#include "internal/kolva/result.h"

namespace bd::kolva {

bool ResultQueue::Put(Result r) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return !slot_ || closed_; });
  if (closed_) return false;
  slot_ = std::move(r);
  // The ticket identifies this result, as another sender may have refilled the slot by the time
  // this one wakes. Ticket 3 waits until three results have been taken.
  const uint64_t mine = ++put_;
  cv_.notify_all();
  cv_.wait(lock, [this, mine] { return taken_ >= mine || closed_; });
  return taken_ >= mine;
}

std::optional<Result> ResultQueue::Take() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return slot_ || closed_; });
  if (!slot_) return std::nullopt;
  std::optional<Result> r = std::move(slot_);
  slot_.reset();
  ++taken_;
  cv_.notify_all();
  return r;
}

void ResultQueue::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  slot_.reset();
  cv_.notify_all();
}

}  // namespace bd::kolva
