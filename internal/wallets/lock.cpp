#include "internal/wallets/lock.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace bd::wallets {

namespace detail {

struct NamedLock {
  std::timed_mutex mu;
  // The holder, kept beside the mutex so that a reader can tell another
  // thread's operation from its own.
  std::atomic<std::thread::id> owner{};

  void Acquired() { owner.store(std::this_thread::get_id()); }
  void Unlock() {
    owner.store(std::thread::id{});
    mu.unlock();
  }
};

}  // namespace detail

namespace {

using detail::NamedLock;

// Locks are made on first use and never dropped: a name's lock must stay
// the same object for as long as anybody may take it.
NamedLock& LockOf(std::string_view name) {
  static std::mutex registryMu;
  static std::map<std::string, std::unique_ptr<NamedLock>, std::less<>> registry;
  std::lock_guard lock(registryMu);
  auto it = registry.find(name);
  if (it == registry.end()) it = registry.emplace(std::string(name), std::make_unique<NamedLock>()).first;
  return *it->second;
}

}  // namespace

WalletLock::WalletLock(WalletLock&& other) noexcept
    : first_(std::exchange(other.first_, nullptr)), second_(std::exchange(other.second_, nullptr)) {}

WalletLock& WalletLock::operator=(WalletLock&& other) noexcept {
  if (this != &other) {
    Release();
    first_ = std::exchange(other.first_, nullptr);
    second_ = std::exchange(other.second_, nullptr);
  }
  return *this;
}

WalletLock::~WalletLock() { Release(); }

void WalletLock::Release() {
  if (second_) std::exchange(second_, nullptr)->Unlock();
  if (first_) std::exchange(first_, nullptr)->Unlock();
}

WalletLock LockWallet(std::string_view name) {
  NamedLock& l = LockOf(name);
  l.mu.lock();
  l.Acquired();
  WalletLock held;
  held.first_ = &l;
  return held;
}

WalletLock LockWallets(std::string_view a, std::string_view b) {
  if (a == b) return LockWallet(a);
  NamedLock& la = LockOf(a);
  NamedLock& lb = LockOf(b);
  std::lock(la.mu, lb.mu);
  la.Acquired();
  lb.Acquired();
  WalletLock held;
  held.first_ = &la;
  held.second_ = &lb;
  return held;
}

std::optional<WalletLock> TryLockWallet(std::string_view name, std::chrono::milliseconds wait) {
  NamedLock& l = LockOf(name);
  if (!l.mu.try_lock_for(wait)) return std::nullopt;
  l.Acquired();
  WalletLock held;
  held.first_ = &l;
  return held;
}

bool HeldByAnotherThread(std::string_view name) {
  const std::thread::id owner = LockOf(name).owner.load();
  return owner != std::thread::id{} && owner != std::this_thread::get_id();
}

}  // namespace bd::wallets
