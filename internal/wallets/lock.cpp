#include "internal/wallets/lock.h"

#include "internal/wallets/leftovers.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace bd::wallets {

namespace detail {

// A lock that can be waited for with a limit. Made of a mutex and a
// condition rather than a timed mutex, whose timed wait the thread checker
// cannot follow. lock, try_lock and unlock make it usable with std::lock.
struct NamedLock {
  void lock() {
    std::unique_lock l(mu_);
    free_.wait(l, [this] { return !held_; });
    Take();
  }
  bool try_lock() {
    std::lock_guard l(mu_);
    if (held_) return false;
    Take();
    return true;
  }
  bool try_lock_for(std::chrono::milliseconds wait) {
    std::unique_lock l(mu_);
    if (!free_.wait_for(l, wait, [this] { return !held_; })) return false;
    Take();
    return true;
  }
  void unlock() {
    {
      std::lock_guard l(mu_);
      held_ = false;
      owner.store(std::thread::id{});
    }
    free_.notify_one();
  }

  // The holder, readable without the lock so that a reader can tell
  // another thread's operation from its own.
  std::atomic<std::thread::id> owner{};

 private:
  void Take() {
    held_ = true;
    owner.store(std::this_thread::get_id());
  }
  std::mutex mu_;
  std::condition_variable free_;
  bool held_ = false;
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
  if (second_) std::exchange(second_, nullptr)->unlock();
  if (first_) std::exchange(first_, nullptr)->unlock();
}

WalletLock LockWallet(std::string_view name) {
  NamedLock& l = LockOf(name);
  l.lock();
  WalletLock held;
  held.first_ = &l;
  SweepOnFirstLock(name);
  return held;
}

WalletLock LockWallets(std::string_view a, std::string_view b) {
  if (a == b) return LockWallet(a);
  NamedLock& la = LockOf(a);
  NamedLock& lb = LockOf(b);
  std::lock(la, lb);
  WalletLock held;
  held.first_ = &la;
  held.second_ = &lb;
  SweepOnFirstLock(a);
  SweepOnFirstLock(b);
  return held;
}

std::optional<WalletLock> TryLockWallets(std::string_view a, std::string_view b) {
  if (a == b) return TryLockWallet(a, std::chrono::milliseconds::zero());
  NamedLock& la = LockOf(a);
  NamedLock& lb = LockOf(b);
  if (std::try_lock(la, lb) != -1) return std::nullopt;
  WalletLock held;
  held.first_ = &la;
  held.second_ = &lb;
  SweepOnFirstLock(a);
  SweepOnFirstLock(b);
  return held;
}

std::optional<WalletLock> TryLockWallet(std::string_view name, std::chrono::milliseconds wait) {
  NamedLock& l = LockOf(name);
  if (!l.try_lock_for(wait)) return std::nullopt;
  WalletLock held;
  held.first_ = &l;
  SweepOnFirstLock(name);
  return held;
}

bool HeldByAnotherThread(std::string_view name) {
  const std::thread::id owner = LockOf(name).owner.load();
  return owner != std::thread::id{} && owner != std::this_thread::get_id();
}

bool HeldByThisThread(std::string_view name) { return LockOf(name).owner.load() == std::this_thread::get_id(); }

}  // namespace bd::wallets
