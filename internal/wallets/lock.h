#pragma once

#include <chrono>
#include <optional>
#include <string_view>

// One lock per wallet name, process-wide. The wallet store takes none
// itself: an operation that picks or moves a wallet's coins holds the
// wallet's lock from its pick to its last move, so two operations never
// pick the same coins or refile one coin twice. The first time in a run
// that a wallet's lock is taken, the wallet's leftover temporary files are
// finished or removed before the holder goes on (leftovers.h).
namespace bd::wallets {

namespace detail {
struct NamedLock;
}

class WalletLock {
 public:
  WalletLock() = default;
  WalletLock(WalletLock&& other) noexcept;
  WalletLock& operator=(WalletLock&& other) noexcept;
  WalletLock(const WalletLock&) = delete;
  WalletLock& operator=(const WalletLock&) = delete;
  ~WalletLock();

 private:
  friend WalletLock LockWallet(std::string_view name);
  friend std::optional<WalletLock> TryLockWallet(std::string_view name, std::chrono::milliseconds wait);
  friend WalletLock LockWallets(std::string_view a, std::string_view b);
// Both wallets' locks when both are free at once; none, and neither taken,
// otherwise. A request that must not wait behind a running operation uses it.
std::optional<WalletLock> TryLockWallets(std::string_view a, std::string_view b);
  friend std::optional<WalletLock> TryLockWallets(std::string_view a, std::string_view b);
  void Release();
  detail::NamedLock* first_ = nullptr;
  detail::NamedLock* second_ = nullptr;
};

// Blocks until the wallet's lock is free and holds it until the guard goes.
// Not reentrant: a thread that holds a wallet's lock must not ask again.
WalletLock LockWallet(std::string_view name);
// As LockWallet, waiting at most `wait`; none when the lock stayed taken.
// A task that waits behind another operation uses it to keep telling its
// watcher that it is alive.
std::optional<WalletLock> TryLockWallet(std::string_view name, std::chrono::milliseconds wait);
// Both wallets' locks, taken without deadlock whatever the order of the
// names (a move between two wallets); one lock when the names are equal.
WalletLock LockWallets(std::string_view a, std::string_view b);
// Both wallets' locks when both are free at once; none, and neither taken,
// otherwise. A request that must not wait behind a running operation uses it.
std::optional<WalletLock> TryLockWallets(std::string_view a, std::string_view b);

// True while a thread other than the caller holds the wallet's lock: an
// operation is moving its coins, and what a reader sees of the wallet is a
// moment in the middle of it.
bool HeldByAnotherThread(std::string_view name);
// True while the calling thread holds the wallet's lock: what an operation
// that moves the wallet's coins for its caller requires.
bool HeldByThisThread(std::string_view name);

}  // namespace bd::wallets
