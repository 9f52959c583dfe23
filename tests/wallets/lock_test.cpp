#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "internal/wallets/lock.h"

namespace bd::wallets {
namespace {

TEST(WalletLock, HoldsOtherUsersOfTheSameWalletOnly) {
  std::atomic<bool> entered{false};
  std::thread other;
  {
    WalletLock held = LockWallet("A");
    other = std::thread([&] {
      WalletLock l = LockWallet("A");
      entered = true;
    });
    // Another wallet is free meanwhile.
    { WalletLock b = LockWallet("B"); }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load());
  }
  other.join();
  EXPECT_TRUE(entered.load());
}

TEST(WalletLock, TwoWalletsInEitherOrderNeverDeadlock) {
  std::atomic<int> done{0};
  auto work = [&](const char* a, const char* b) {
    for (int i = 0; i < 2000; ++i) {
      WalletLock l = LockWallets(a, b);
      ++done;
    }
  };
  std::thread t1(work, "X", "Y");
  std::thread t2(work, "Y", "X");
  t1.join();
  t2.join();
  EXPECT_EQ(done.load(), 4000);
  // The same name twice is one lock, not a self-deadlock.
  WalletLock same = LockWallets("X", "X");
}

}  // namespace
}  // namespace bd::wallets
