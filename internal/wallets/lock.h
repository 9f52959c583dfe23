#pragma once

#include <mutex>
#include <string_view>

// One lock per wallet name, process-wide. The wallet store takes none
// itself: an operation that picks or moves a wallet's coins holds the
// wallet's lock from its pick to its last move, so two operations never
// pick the same coins or refile one coin twice.
namespace bd::wallets {

class WalletLock {
 public:
  WalletLock() = default;
  WalletLock(WalletLock&&) = default;
  WalletLock& operator=(WalletLock&&) = default;

 private:
  friend WalletLock LockWallet(std::string_view name);
  friend WalletLock LockWallets(std::string_view a, std::string_view b);
  std::unique_lock<std::mutex> first_;
  std::unique_lock<std::mutex> second_;
};

// Blocks until the wallet's lock is free and holds it until the guard goes.
// Not reentrant: a thread that holds a wallet's lock must not ask again.
WalletLock LockWallet(std::string_view name);
// Both wallets' locks, taken without deadlock whatever the order of the
// names (a move between two wallets); one lock when the names are equal.
WalletLock LockWallets(std::string_view a, std::string_view b);

}  // namespace bd::wallets
