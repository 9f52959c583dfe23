/*
 * Exercises the wallet locks kept by name: blocking, timed and paired acquisition, and the queries
 * about who holds one. The queries answer relative to the calling thread, so the cases also ask
 * from short-lived threads, joined before their result is read. A guard keeps its names until it
 * is reset, overwritten or leaves its scope, and that decides when a contender may go on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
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
    // A thread that starts late can only let the check below pass, never fail it wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load());
  }
  // Joining inside the scope above would hang, as the thread waits for the guard destroyed at its
  // end.
  other.join();
  EXPECT_TRUE(entered.load());
}

// What a thread other than the caller's sees of a wallet's lock.
bool SeenHeldFromElsewhere(const char* name) {
  bool held = false;
  std::thread([&] { held = HeldByAnotherThread(name); }).join();
  return held;
}

TEST(WalletLock, TellsWhetherAnotherThreadHoldsIt) {
  EXPECT_FALSE(HeldByAnotherThread("H"));
  EXPECT_FALSE(HeldByThisThread("H"));
  WalletLock held = LockWallets("H", "I");
  EXPECT_FALSE(HeldByAnotherThread("H")) << "the holder's own thread";
  EXPECT_TRUE(HeldByThisThread("H"));
  EXPECT_TRUE(HeldByThisThread("I"));
  EXPECT_TRUE(SeenHeldFromElsewhere("H"));
  EXPECT_TRUE(SeenHeldFromElsewhere("I"));
  bool mineElsewhere = true;
  std::thread([&] { mineElsewhere = HeldByThisThread("H"); }).join();
  EXPECT_FALSE(mineElsewhere) << "another thread does not hold it";
  // Moving the guard keeps the lock; letting it go frees both names.
  WalletLock moved = std::move(held);
  EXPECT_TRUE(SeenHeldFromElsewhere("I"));
  moved = WalletLock();
  EXPECT_FALSE(SeenHeldFromElsewhere("H"));
  EXPECT_FALSE(SeenHeldFromElsewhere("I"));
  EXPECT_FALSE(HeldByThisThread("H"));
}

TEST(WalletLock, ATimedWaitGivesUpOrTakesTheFreedLock) {
  using namespace std::chrono_literals;
  std::optional<WalletLock> held = LockWallet("T");
  std::optional<WalletLock> got;
  std::thread([&] { got = TryLockWallet("T", 20ms); }).join();
  EXPECT_FALSE(got) << "the lock stayed taken";
  // The limit is only a bound; the reset about 20 ms later ends the wait.
  std::thread waiter([&] { got = TryLockWallet("T", 120s); });
  std::this_thread::sleep_for(20ms);
  held.reset();
  waiter.join();
  ASSERT_TRUE(got) << "taken once it was let go";
  // The lock stays attributed to the waiter, though that thread has ended and its guard lives here
  // in `got`.
  EXPECT_TRUE(HeldByAnotherThread("T")) << "taken by the waiter";
}

TEST(WalletLock, TryingTwoWalletsTakesBothOrNeither) {
  std::optional<WalletLock> held = LockWallet("P");
  std::optional<WalletLock> got;
  std::thread([&] { got = TryLockWallets("Q", "P"); }).join();
  EXPECT_FALSE(got);
  EXPECT_FALSE(SeenHeldFromElsewhere("Q")) << "the free one is let go again";
  held.reset();
  got = TryLockWallets("Q", "P");
  ASSERT_TRUE(got);
  EXPECT_TRUE(SeenHeldFromElsewhere("P"));
  EXPECT_TRUE(SeenHeldFromElsewhere("Q"));
  got.reset();
  EXPECT_TRUE(TryLockWallets("P", "P")) << "one name is one lock";
}

TEST(WalletLock, TwoWalletsInEitherOrderNeverDeadlock) {
  std::atomic<int> done{0};
  // Opposite orders would form a cycle if each thread kept its first name while waiting for its
  // second. A deadlock shows as a hang in the joins; otherwise 2 threads of 2000 rounds give 4000.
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
