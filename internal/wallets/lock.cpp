#include "internal/wallets/lock.h"

#include <map>
#include <memory>
#include <string>

namespace bd::wallets {

namespace {

// Mutexes are made on first use and never dropped: a name's mutex must stay
// the same object for as long as anybody may lock it.
std::mutex& MutexOf(std::string_view name) {
  static std::mutex registryMu;
  static std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> registry;
  std::lock_guard lock(registryMu);
  auto it = registry.find(name);
  if (it == registry.end()) it = registry.emplace(std::string(name), std::make_unique<std::mutex>()).first;
  return *it->second;
}

}  // namespace

WalletLock LockWallet(std::string_view name) {
  WalletLock l;
  l.first_ = std::unique_lock(MutexOf(name));
  return l;
}

WalletLock LockWallets(std::string_view a, std::string_view b) {
  if (a == b) return LockWallet(a);
  std::mutex& ma = MutexOf(a);
  std::mutex& mb = MutexOf(b);
  std::lock(ma, mb);
  WalletLock l;
  l.first_ = std::unique_lock(ma, std::adopt_lock);
  l.second_ = std::unique_lock(mb, std::adopt_lock);
  return l;
}

}  // namespace bd::wallets
