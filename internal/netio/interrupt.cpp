/*
 * Latches one event for two kinds of waiters: pollers see an eventfd turn readable, others get a
 * callback, and one mutex decides whether a registration comes before or after the firing.
 */
#include "internal/netio/interrupt.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace bd::netio {

Interrupt::Interrupt() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Interrupt::~Interrupt() {
  if (fd_ >= 0) ::close(fd_);
}

void Interrupt::Fire() {
  std::lock_guard lock(mu_);
  if (fired_) return;
  fired_ = true;
  if (fd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
  }
  // Run under mu_: ~Registration waits for them, so no callback outlives its registration, but a
  // callback that calls Fired() or ends a registration here deadlocks.
  for (auto& f : callbacks_) f();
}

bool Interrupt::Fired() const {
  std::lock_guard lock(mu_);
  return fired_;
}

Interrupt::Registration::Registration(const Interrupt* signal, std::function<void()> onFire) : signal_(signal) {
  if (signal_ == nullptr) return;
  std::lock_guard lock(signal_->mu_);
  if (signal_->fired_) {
    onFire();
    // Nothing was inserted: null keeps the destructor from erasing an iterator that was never set.
    signal_ = nullptr;
    return;
  }
  it_ = signal_->callbacks_.insert(signal_->callbacks_.end(), std::move(onFire));
}

Interrupt::Registration::~Registration() {
  if (signal_ == nullptr) return;
  std::lock_guard lock(signal_->mu_);
  signal_->callbacks_.erase(it_);
}

}  // namespace bd::netio
