/*
 * Drives coins into a locker and out again against a network of test servers: they are funded into
 * wallet "W", stored under a transmit code, then peeked at or removed into wallet "R". The tests
 * compare three records that have to agree: the files in the wallets' folders, the numbers the
 * servers hold, and the transactions booked in the wallets' logs. Several tests bend or silence
 * servers part way, which leaves copies in "Limbo", and then run the fixer under the wallet's lock
 * to see the recovery settle them. Store and remove need that lock held by the caller, while a
 * peek runs with nothing but the code.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "internal/config/config.h"
#include "internal/fix/fix.h"
#include "internal/utils/utils.h"
#include "tests/support/fault_env.h"
#include "tests/support/log_capture.h"
#include "tests/support/own_tasks.h"
#include "tests/locker/locker_fixture.h"

namespace bd::locker::testing {
namespace {

constexpr uint8_t kGroupAuth = 1, kDetectSum = 11, kDetect = 10;
constexpr uint8_t kGroupLocker = 8, kStoreSum = 82, kRemove = 84;
constexpr uint64_t kOne = 100000000;  // one coin, in units
// Denomination 0 is worth kOne and denomination 1 ten times that. Amounts need 64 bits: the five
// coins of 10 in the batch test make 5,000,000,000 units, more than 32 bits can hold.
constexpr uint64_t kTen = 10 * kOne;   // one coin of denomination 1

using LockerOps = LockerNet;

// The full round trip without faults. Three coins of 10 leave "W" as 30, show up as 30 in a peek,
// and enter "R" as 30.
TEST_F(LockerOps, StoredCoinsArePeekedAndRemovedIntoAnotherWallet) {
  const auto coins = Fund(1, 100, 3);
  auto stored = StoreAll();
  ASSERT_TRUE(stored) << stored.error().Text();
  EXPECT_EQ(stored->TotalStored, 3 * kTen);
  EXPECT_EQ(stored->TotalFailed, 0u);
  EXPECT_EQ(stored->TotalStoredFloat, 30.0);
  EXPECT_FALSE(stored->ReceiptID.empty());
  // The coins' files are kept, but in "Sent", which does not count toward the balance.
  EXPECT_EQ(Count("W", wallets::kBank), 0u);
  EXPECT_EQ(Count("W", wallets::kSent), 3u);
  auto sent = Last("W", kStoreType);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->Message, kStoreTag);
  // The amount is stored without a sign, and Negative carries the direction. The running balance
  // is 0 because the whole 30 went out.
  EXPECT_EQ(sent->Amount, 3 * kTen);
  EXPECT_TRUE(sent->Negative) << "a store takes value out of the wallet";
  EXPECT_EQ(sent->RunningBalance, 0);

  // A fresh Locker with no wallet loaded is enough here, since a peek needs just the code.
  Locker peeker;
  auto peeked = peeker.Peek(kCtx, kCode);
  ASSERT_TRUE(peeked) << peeked.error().Text();
  ASSERT_EQ(peeked->Coins.size(), 3u);
  EXPECT_EQ(peeked->Total, 3 * kTen);
  EXPECT_EQ(peeked->TotalFloat, 30.0);
  for (const auto& c : peeked->Coins) {
    // The pown string has one letter per server, so 25 times 'p' means that all 25 servers passed
    // the coin.
    EXPECT_EQ(c.PownString, std::string(25, 'p'));
    EXPECT_EQ(c.Ans[0], brisel::kZeroNumber) << "a peek learns no number";
  }

  auto removed = RemoveInto("R");
  ASSERT_TRUE(removed) << removed.error().Text();
  EXPECT_EQ(removed->Total, 3 * kTen);
  EXPECT_EQ(removed->TotalFloat, 30.0);
  EXPECT_FALSE(removed->ReceiptID.empty());
  const auto banked = Read("R", wallets::kBank);
  ASSERT_EQ(banked.size(), 3u);
  for (const auto& c : banked) {
    for (int i = 0; i < kolva::kServers; ++i) {
      // The remove replaces the numbers the coin had in the locker. If file and server disagreed
      // here, the receiver would hold a coin that this server refuses.
      EXPECT_EQ(Held(i, c), c.Ans[i]) << "server " << i << " holds the receiver's own number";
      EXPECT_NE(c.Ans[i], coins[0].Ans[i]);
    }
  }
  auto got = Last("R", kRemoveType);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Message, kRemoveTag);
  EXPECT_FALSE(got->Negative);
  // The running balance is signed and the amounts are not, so the cast keeps the comparison
  // between equal types.
  EXPECT_EQ(got->RunningBalance, static_cast<int64_t>(3 * kTen));
  auto r = wallets::Load(kCtx, "R", true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Balance, 3 * kTen);
}

// Removing twice under one code must not file anything twice: the second call fails with its own
// "used" message, and "R" still has the two coins from the first.
TEST_F(LockerOps, AUsedCodeWithdrawsNothing) {
  Fund(1, 100, 2);
  ASSERT_TRUE(StoreAll());
  ASSERT_TRUE(RemoveInto("R"));
  auto again = RemoveInto("R");
  ASSERT_FALSE(again);
  EXPECT_EQ(Code(again.error()), perror::ERROR_NO_COINS);
  EXPECT_EQ(Message(again.error()), "No coins were withdrawn. The code is used");
  EXPECT_EQ(Count("R", wallets::kBank), 2u);
}

// Tells apart two kinds of bad code. A well-formed code that no locker answers to fails at the
// servers, with a different error code for a peek than for a remove, while a code without its dash
// is rejected for its form.
TEST_F(LockerOps, AnUnknownLockerCannotBeValidated) {
  Locker l;
  auto peeked = l.Peek(kCtx, "ZZZ-9999");
  ASSERT_FALSE(peeked);
  EXPECT_EQ(Code(peeked.error()), perror::ERROR_KOLVA_QUORUM);
  auto removed = RemoveInto("R", "ZZZ-9999");
  ASSERT_FALSE(removed);
  EXPECT_EQ(Code(removed.error()), perror::ERROR_NO_COINS);
  EXPECT_EQ(Message(removed.error()), "The locker key cannot be validated by the KOLVA");
  auto noDash = RemoveInto("R", "ZZZ9999");
  ASSERT_FALSE(noDash);
  EXPECT_EQ(Code(noDash.error()), perror::ERROR_INVALID_REGEX);
}

TEST_F(LockerOps, StoreAndRemoveRefuseWithoutTheWalletsLock) {
  Fund(1, 100, 1);
  Locker l;
  // Calls Remove straight on the Locker with no LockWallet in scope. The same check for StoreSum
  // is at the end of AStoreOfMoreThanTheBalanceAsksNoServer.
  auto removed = l.Remove(kCtx, "R", kCode, "");
  ASSERT_FALSE(removed);
  EXPECT_EQ(Code(removed.error()), perror::ERROR_INTERNAL);
  EXPECT_EQ(TotalRequests(), 0) << "refused before any server was asked";
}

TEST_F(LockerOps, RemoveDoesNotCountACoinTheWalletAlreadyHolds) {
  const auto coins = Fund(1, 100, 3);
  ASSERT_TRUE(StoreAll());
  // "R" holds a file under the name the second coin would get.
  Brisel held = coins[1];
  // The file name depends on the pown string, so the copy gets the 25 passes that the removed coin
  // will end up with. Without this the two names would differ and nothing would collide.
  ASSERT_TRUE(held.SetPownString(std::string(25, 'p')));
  auto r = wallets::Load(kCtx, "R", false);
  ASSERT_TRUE(r);
  // This copy has the numbers from before the store, which the servers stopped accepting when the
  // coin went into the locker.
  ASSERT_TRUE(r->SaveCoin(kCtx, held, wallets::kBank));

  testnet::LogCapture capture;
  auto removed = RemoveInto("R");
  // Part of the work done: the remove completes with its total, its
  // receipt and what awaits the recovery, and its log line says the same.
  ASSERT_TRUE(removed) << removed.error().Text();
  // Three coins leave the locker, worth 30. Two are filed for 20, and the one whose name is taken
  // makes up the 10 that awaits recovery.
  EXPECT_EQ(removed->Total, 2 * kTen);
  EXPECT_EQ(removed->TotalAwaiting, kTen);
  // The JSON gives coins rather than units: kTen is 1,000,000,000 units and appears as 10.0.
  EXPECT_EQ(removed->Json()["total_awaiting_recovery"], 10.0);
  EXPECT_FALSE(removed->ReceiptID.empty());
  EXPECT_NE(capture.Text().find("The locker remove awaits limbo recovery: 20 of 30 filed, 10 awaits limbo recovery"),
            std::string::npos);
  // Two newly filed coins and the stale file, which the remove must not overwrite.
  EXPECT_EQ(Count("R", wallets::kBank), 3u);
  // Its new numbers are the only ones the servers know now: its copy stays
  // in "Limbo" with them as its proposals.
  const auto limbo = Read("R", wallets::kLimbo);
  ASSERT_EQ(limbo.size(), 1u);
  EXPECT_EQ(limbo[0].Sn, coins[1].Sn);
  for (int i = 0; i < kolva::kServers; ++i) EXPECT_EQ(Held(i, limbo[0]), limbo[0].Pans[i]) << "server " << i;
  auto got = Last("R", kRemoveType);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Amount, 2 * kTen) << "only the coins that entered the wallet are booked";
  EXPECT_EQ(got->ReceiptID, removed->ReceiptID);

  // The next repair puts the recovered coin in place of the stale file.
  {
    // The repair moves files of "R", so it runs under that wallet's lock, which is released at the
    // end of this block.
    const auto lock = wallets::LockWallet("R");
    ASSERT_TRUE(fix::Fixer(nullptr).Fix(kCtx, "R"));
  }
  EXPECT_EQ(Count("R", wallets::kLimbo), 0u);
  const auto bank = Read("R", wallets::kBank);
  ASSERT_EQ(bank.size(), 3u);
  // A count of three would hold with the stale file still there too. Matching the numbers against
  // the servers shows that the recovered coin has replaced it.
  for (const auto& c : bank) {
    for (int i = 0; i < kolva::kServers; ++i) EXPECT_EQ(Held(i, c), c.Ans[i]) << c.Sn << " at " << i;
  }
}

// A coin that fewer than 14 servers hand over is kept in "Limbo": the
// servers that took our numbers hold them, the others either still hold
// their locker key or took our number without saying so. The next repair
// asks those that did not hand it over again, and files it.
TEST_F(LockerOps, ACoinHandedOverByFewServersIsKeptInLimboUntilTheRestHandItOver) {
  // In both cases 13 of the 25 servers hand the coin over normally, one short of the 14 needed.
  // The cases differ in what the other 12 did before answering "fail", which the wallet cannot
  // tell from the answer.
  const struct {
    const char* name;
    bool work;  // the 12 other servers took the number but answered "fail"
  } cases[] = {{"refused", false}, {"answer lost", true}};
  uint32_t sn = 200;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A code for each case keeps the second locker apart from the first, whose coin is already
    // gone.
    const std::string code = c.work ? "QQQ-2222" : "PPP-3333";
    Fund(1, sn++, 1);
    ASSERT_TRUE(StoreAll(code));
    auto keys = GetLockerIDsFromTransmitCode(kCtx, code);
    ASSERT_TRUE(keys);
    // The normal handler is kept so that it can be put back right after the remove. The repair
    // further down has to meet servers that answer properly again.
    auto inner = net_->HandlerOf(kGroupLocker, kRemove);
    // Servers 0 to 12 work as usual and servers 13 to 24 answer "fail". The last argument says
    // whether those 12 still carry out the work first.
    BendFrom(kGroupLocker, kRemove, 13, testnet::kStatusAllFail, c.work);

    auto removed = RemoveInto("R", code);
    net_->Register(kGroupLocker, kRemove, *inner);
    ASSERT_FALSE(removed);
    EXPECT_EQ(Message(removed.error()), "The locker remove awaits limbo recovery: 0 of 10 filed, 10 awaits limbo recovery");
    EXPECT_EQ(Last("R", kRemoveType), std::nullopt) << "nothing entered the wallet";
    const auto limbo = Read("R", wallets::kLimbo);
    ASSERT_EQ(limbo.size(), 1u);
    const Brisel& kept = limbo[0];
    EXPECT_EQ(fs::file_size(wallets::StoreRoot() / "R" / wallets::kLimbo / kept.GetIntName()), 839u);
    for (int i = 0; i < kolva::kServers; ++i) {
      const auto held = Held(i, kept);
      ASSERT_TRUE(held);
      if (i < 13) {
        // Pans are the numbers the wallet proposed and Ans those it believes were valid before. A
        // server that handed the coin over must therefore hold the proposal.
        EXPECT_EQ(kept.Pans[i], *held) << "server " << i << " handed it over to our number";
      } else {
        EXPECT_EQ(kept.Ans[i], (*keys)[i]) << "server " << i << " may still hold it in the locker";
        // Either number is possible on these servers, so the file has to keep both. Dropping the
        // key would lose the coin in the "refused" case, and dropping the proposal would lose it
        // when the answer was lost.
        EXPECT_TRUE(*held == kept.Ans[i] || *held == kept.Pans[i]) << "server " << i;
        if (c.work) {
          EXPECT_EQ(*held, kept.Pans[i]) << "server " << i << " took our proposal";
        }
      }
    }
    EXPECT_EQ(Count("R", wallets::kBank), 0u);
    {
      const auto lock = wallets::LockWallet("R");
      ASSERT_TRUE(fix::Fixer(nullptr).Fix(kCtx, "R"));
    }
    // Every server holds our number now (the 12 that refused were asked
    // again with the keys): the next repair files it.
    EXPECT_EQ(Count("R", wallets::kLimbo), 0u);
    EXPECT_EQ(Records("R"), 0u);
    const auto bank = Read("R", wallets::kBank);
    ASSERT_EQ(bank.size(), 1u);
    for (int i = 0; i < kolva::kServers; ++i) EXPECT_EQ(Held(i, bank[0]), bank[0].Ans[i]) << "server " << i;
    // The next case expects an empty "Bank" after its failed remove, so this case's coin must go.
    ASSERT_TRUE(fs::remove(wallets::StoreRoot() / "R" / wallets::kBank / bank[0].GetIntName()));
  }
}

// Each batch is on disk, in "Limbo", before it leaves: a kill while the
// servers work on it leaves every coin with the numbers they may hold.
TEST_F(LockerOps, EveryStoreAndRemoveBatchIsInLimboBeforeItLeaves) {
  Fund(1, 250, 3);
  // The handlers installed below write to these two counters by reference, so they are declared
  // before the handlers and live until the test ends.
  size_t atStore = 0;
  size_t atRemove = 0;
  // Wraps the handler of one command: when the request reaches server 0, the files in "Limbo" are
  // counted, and then the normal handler does its work. The count thus shows the disk at the
  // moment the batch is in flight. The wrapped handler is copied into the lambda because the local
  // one is gone by the time a request arrives.
  const auto watch = [this](uint8_t command, const char* wallet, size_t& seen) {
    auto inner = net_->HandlerOf(kGroupLocker, command);
    ASSERT_TRUE(inner);
    net_->Register(kGroupLocker, command,
                   [inner = *inner, wallet, &seen](testnet::ServerView s, const testnet::Request& r) {
                     if (s.index == 0) seen = Count(wallet, wallets::kLimbo);
                     return inner(s, r);
                   });
  };
  watch(kStoreSum, "W", atStore);
  watch(kRemove, "R", atRemove);
  auto stored = StoreAll();
  ASSERT_TRUE(stored) << stored.error().Text();
  // Three during the flight and none after it: the copies must exist before the request leaves and
  // may go only when the coins have reached their final folder.
  EXPECT_EQ(atStore, 3u);
  EXPECT_EQ(Count("W", wallets::kLimbo), 0u) << "the copies go once the coins are in Sent";
  ASSERT_TRUE(RemoveInto("R"));
  EXPECT_EQ(atRemove, 3u);
  EXPECT_EQ(Count("R", wallets::kLimbo), 0u) << "the copies go once the coins are filed";
  EXPECT_EQ(Count("R", wallets::kBank), 3u);
}

// A store whose answers never come keeps the coins in "Limbo", with the
// keys as their proposals, and says how much awaits the recovery.
TEST_F(LockerOps, AStoreWhoseAnswersNeverCameSaysHowMuchAwaitsRecovery) {
  testnet::LogCapture capture;
  Fund(1, 260, 3);
  config::DEFAULT_TIMEOUT_MULT = 50;  // 5 s: the other answers come in time on a busy machine
  for (int i = 0; i < testnet::kServers; ++i) {
    // The servers do the work and keep silent, and only for the store command. Other requests are
    // still answered, so the coins end up under the locker keys without the wallet being told.
    net_->SetFaults(i, {.unanswered = true, .onlyCommand = std::pair{kGroupLocker, kStoreSum}});
  }
  auto stored = StoreAll();
  // The multiplier is shared by all requests, so it is put back before the repair and the peek
  // send theirs.
  config::DEFAULT_TIMEOUT_MULT = 100;
  net_->ClearFaults();
  // Silence is not reported as an error, because the caller needs the totals to learn that the 30
  // are neither stored for certain nor lost.
  ASSERT_TRUE(stored) << stored.error().Text();
  EXPECT_EQ(stored->TotalStored, 0u);
  // The awaiting amount is part of the failed one, not in addition to it: both are 30 of the same
  // 30.
  EXPECT_EQ(stored->TotalFailed, 3 * kTen);
  EXPECT_EQ(stored->TotalAwaiting, 3 * kTen);
  EXPECT_EQ(stored->Json()["total_awaiting_recovery"], 30.0);
  EXPECT_NE(capture.Text().find("The locker store awaits limbo recovery: 0 of 30 stored, 30 awaits limbo recovery"),
            std::string::npos);
  // The code's holder may take the coins: they are out of the balance, in
  // "Sent", each with its copy in "Limbo", proposing the locker keys, which
  // the servers hold now.
  EXPECT_EQ(Count("W", wallets::kBank), 0u);
  EXPECT_EQ(Count("W", wallets::kSent), 3u);
  const auto limbo = Read("W", wallets::kLimbo);
  ASSERT_EQ(limbo.size(), 3u) << "one file a coin";
  for (const auto& c : limbo) {
    for (int i = 0; i < kolva::kServers; ++i) EXPECT_EQ(Held(i, c), c.Pans[i]) << c.Sn << " at " << i;
  }
  // The recovery finds them in the locker: stored, out of the balance,
  // booked as the store, never back in "Bank" under the locker's keys.
  const auto adjustments = [] {
    auto w = wallets::Load(kCtx, "W", true);
    EXPECT_TRUE(w && w->Transactions);
    return std::count_if(w->Transactions->begin(), w->Transactions->end(),
                         [](const auto& t) { return t.Type == "Adjustment"; });
  };
  // Counted before the repair and compared after it, so adjustments already in the log do not
  // matter.
  const auto adjustedBefore = adjustments();
  {
    const auto lock = wallets::LockWallet("W");
    ASSERT_TRUE(fix::Fixer(nullptr).Fix(kCtx, "W"));
  }
  EXPECT_EQ(Count("W", wallets::kBank), 0u);
  EXPECT_EQ(Count("W", wallets::kFracked), 0u);
  EXPECT_EQ(Count("W", wallets::kLimbo), 0u);
  EXPECT_EQ(Records("W"), 0u);
  EXPECT_EQ(Count("W", wallets::kSent), 3u);
  auto w = wallets::Load(kCtx, "W", true);
  ASSERT_TRUE(w);
  // The coins were settled as stored, so the repair must not bring their 30 back into the balance.
  EXPECT_EQ(w->Balance, 0u);
  auto t = Last("W", kStoreType);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Amount, 3 * kTen);
  EXPECT_EQ(adjustments(), adjustedBefore) << "no balance adjustment";
  auto peeked = LoadedLocker().Peek(kCtx, kCode);
  ASSERT_TRUE(peeked) << peeked.error().Text();
  EXPECT_EQ(peeked->Total, 3 * kTen) << "the code's holder can take them";
}

TEST_F(LockerOps, PreCheckCondemnsOnlyTheCoinThatFailsOnItsOwn) {
  auto coins = Fund(1, 300, 4);
  // The servers hold other numbers for the third coin: it is counterfeit,
  // and its batch's sum fails on every server.
  Brisel bad = Coin(1, 9999);
  ASSERT_TRUE(net_->Seed(1, coins[2].Sn, bad.Ans));

  const auto lock = wallets::LockWallet("W");
  Locker l = LoadedLocker();
  auto picked = AllCoins(l);
  ASSERT_EQ(picked.size(), 4u);
  auto checked = l.PreCheck(kCtx, picked);
  // PreCheck fails even though three good coins remain. It reports that the picked set cannot be
  // used as it is, and the caller has to pick again.
  ASSERT_FALSE(checked);
  EXPECT_EQ(Code(checked.error()), perror::ERROR_DETECT);
  EXPECT_EQ(Message(checked.error()), "Failed to do detect");
  const auto bank = Read("W", wallets::kBank);
  ASSERT_EQ(bank.size(), 3u) << "the good coins of the batch stay in Bank";
  for (const auto& c : bank) EXPECT_NE(c.Sn, coins[2].Sn);
  const auto counterfeit = Read("W", wallets::kCounterfeit);
  ASSERT_EQ(counterfeit.size(), 1u);
  EXPECT_EQ(counterfeit[0].Sn, coins[2].Sn);
}

TEST_F(LockerOps, PreCheckOfGoodCoinsMovesNothing) {
  Fund(1, 300, 3);
  const auto lock = wallets::LockWallet("W");
  Locker l = LoadedLocker();
  auto picked = AllCoins(l);
  EXPECT_TRUE(l.PreCheck(kCtx, picked));
  EXPECT_EQ(Count("W", wallets::kBank), 3u);
  EXPECT_EQ(Count("W", wallets::kCounterfeit), 0u);
}

TEST_F(LockerOps, PreCheckWithoutAnswersCondemnsNothing) {
  Fund(1, 300, 3);
  // Every server fails every sum, and no server answers a detect coin by
  // coin: nothing is known of any single coin.
  Answer(kGroupAuth, kDetectSum, [](int) { return testnet::Answer{testnet::kStatusAllFail, {}}; });
  Answer(kGroupAuth, kDetect, [](int) { return testnet::Answer{testnet::kStatusInvalidCommand, {}}; });
  const auto lock = wallets::LockWallet("W");
  Locker l = LoadedLocker();
  auto picked = AllCoins(l);
  auto checked = l.PreCheck(kCtx, picked);
  ASSERT_FALSE(checked);
  EXPECT_EQ(Code(checked.error()), perror::ERROR_DETECT);
  EXPECT_EQ(Count("W", wallets::kBank), 3u);
  EXPECT_EQ(Count("W", wallets::kCounterfeit), 0u);
}

// The counterpart of the test above: in a batch of one the sum is the coin's own, so a failed sum
// already names the culprit.
TEST_F(LockerOps, ASingleCoinsFailedSumCondemnsIt) {
  auto coins = Fund(1, 300, 1);
  ASSERT_TRUE(net_->Seed(1, coins[0].Sn, Coin(1, 9999).Ans));
  const auto lock = wallets::LockWallet("W");
  Locker l = LoadedLocker();
  auto picked = AllCoins(l);
  EXPECT_FALSE(l.PreCheck(kCtx, picked));
  EXPECT_EQ(Count("W", wallets::kCounterfeit), 1u);
  EXPECT_EQ(Count("W", wallets::kBank), 0u);
}

// A coin that 13 servers take into the locker is not stored; its file
// keeps what every server now holds for it.
TEST_F(LockerOps, ACoinTakenByThirteenServersStaysRecoverable) {
  // Again 13 of 25, one short of the 14 needed, now on the way in. A plain "fail" and an error
  // status must leave the wallet in the same state.
  const struct {
    const char* name;
    uint8_t status;  // what the other 12 answer, without taking the coin
  } cases[] = {{"12 fail", testnet::kStatusAllFail}, {"12 errors", testnet::kStatusInvalidCommand}};
  uint32_t sn = 400;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto coins = Fund(1, sn++, 1);
    // Kept for putting back after the store, so the second case starts from the normal handler and
    // not from the bent one.
    auto inner = net_->HandlerOf(kGroupLocker, kStoreSum);
    BendFrom(kGroupLocker, kStoreSum, 13, c.status, false);
    auto stored = StoreAll("RRR-4444");
    net_->Register(kGroupLocker, kStoreSum, *inner);
    ASSERT_TRUE(stored) << stored.error().Text();
    EXPECT_EQ(stored->TotalStored, 0u);
    EXPECT_EQ(stored->TotalFailed, kTen);
    auto t = Last("W", kStoreType);
    ASSERT_TRUE(t);
    // A store that got nothing in still books its transaction, with an amount of zero.
    EXPECT_EQ(t->Amount, 0u);

    auto keys = GetLockerIDsFromTransmitCode(kCtx, "RRR-4444");
    ASSERT_TRUE(keys);
    const auto limbo = Read("W", wallets::kLimbo);
    ASSERT_EQ(limbo.size(), 1u);
    for (int i = 0; i < kolva::kServers; ++i) {
      const auto held = Held(i, coins[0]);
      ASSERT_TRUE(held);
      // The copy keeps the old numbers for all 25 servers, while its Pans hold the locker keys.
      // Whichever of the two a server accepted, the recovery can find it in this one file.
      EXPECT_EQ(limbo[0].Ans[i], coins[0].Ans[i]) << "server " << i;
      if (i < 13) {
        EXPECT_EQ(*held, (*keys)[i]) << "server " << i << " took it";
        EXPECT_EQ(limbo[0].Pans[i], *held) << "server " << i;
      } else {
        EXPECT_EQ(*held, coins[0].Ans[i]) << "server " << i << " did not";
      }
    }
    // The coin's own file is out of the balance (13 servers hold it under
    // the code's keys) beside its copy until the recovery settles it; the
    // flight's record stays with them.
    EXPECT_EQ(Count("W", wallets::kBank), 0u);
    const auto sent = Read("W", wallets::kSent);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Sn, coins[0].Sn);
    EXPECT_EQ(Records("W"), 1u);
    // Clears the copy, the sent coin and whatever else lies in "Limbo", because the next case
    // expects exactly one of each and one record.
    ASSERT_TRUE(fs::remove(wallets::StoreRoot() / "W" / wallets::kLimbo / limbo[0].GetIntName()));
    ASSERT_TRUE(fs::remove(wallets::StoreRoot() / "W" / wallets::kSent / sent[0].GetIntName()));
    for (const auto& e : fs::directory_iterator(wallets::StoreRoot() / "W" / wallets::kLimbo)) fs::remove(e.path());
  }
}

// The batch stands or falls as a whole: one bad coin among three makes the sum fail, so nothing is
// stored and all 30 count as failed. The two good coins return to "Bank" and can be used again.
TEST_F(LockerOps, AStoreWhoseSumFailsWholeCondemnsOnlyTheBadCoin) {
  auto coins = Fund(1, 500, 3);
  ASSERT_TRUE(net_->Seed(1, coins[0].Sn, Coin(1, 9999).Ans));
  auto stored = StoreAll();
  ASSERT_TRUE(stored) << stored.error().Text();
  EXPECT_EQ(stored->TotalStored, 0u);
  EXPECT_EQ(stored->TotalFailed, 3 * kTen);
  EXPECT_EQ(Count("W", wallets::kBank), 2u);
  const auto counterfeit = Read("W", wallets::kCounterfeit);
  ASSERT_EQ(counterfeit.size(), 1u);
  EXPECT_EQ(counterfeit[0].Sn, coins[0].Sn);
}

TEST_F(LockerOps, StoreBatchesFollowTheBatchSizeAndTheTasksProgress) {
  // Five coins at two per batch make batches of 2, 2 and 1, so the store needs three rounds.
  config::MAX_NOTES_TO_SEND = 2;
  Fund(1, 600, 5);
  tasks::InitTasks();
  tasks::testing::OwnTasks own;
  auto task = own.New(kCtx);
  ASSERT_TRUE(task);
  const auto lock = wallets::LockWallet("W");
  Locker l = LoadedLocker();
  // The task has to be set before the store begins, as the store reports its progress through it.
  l.Task = *task;
  auto coins = AllCoins(l);
  auto keys = GetLockerIDsFromTransmitCode(kCtx, kCode);
  ASSERT_TRUE(keys);
  // Reset this late so that the count at server 0 covers the store's three batches and nothing
  // from the setup.
  net_->ResetCounters();
  auto stored = l.StorePicked(kCtx, coins, *keys, "gift");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->TotalStored, 5 * kTen);
  // Each batch counts one unit per server, so three batches give 75 iterations.
  EXPECT_EQ((*task)->TotalIterations(), 3 * 25) << "three batches of 25 units";
  EXPECT_EQ((*task)->Snapshot().Message, "Storing Coins");
  EXPECT_EQ(net_->Requests(0), 3);
  auto t = Last("W", kStoreType);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Message, "gift");
}

TEST_F(LockerOps, AStoreThatNeedsABreakStoresTheAmountExactly) {
  Fund(1, 800, 1);  // one coin worth 10
  auto stored = Store(3 * kOne);  // the 10 is broken into ten 1s
  ASSERT_TRUE(stored) << stored.error().Text();
  EXPECT_EQ(stored->TotalStored, 3 * kOne);
  EXPECT_EQ(stored->TotalFailed, 0u);
  // A generated code has the form of "H2J-KM34": three characters, a dash at index 3, then four
  // more.
  EXPECT_EQ(stored->TransmitCode.size(), 8u);
  EXPECT_EQ(stored->TransmitCode[3], '-');
  auto w = wallets::Load(kCtx, "W", true);
  ASSERT_TRUE(w);
  // The 10 becomes ten coins of 1, of which three go into the locker and seven stay. A break that
  // changed the total would show here.
  EXPECT_EQ(w->Balance, 7 * kOne) << "seven of the ten new coins stay";
  EXPECT_EQ(w->Denominations[0], 7);
  // The 10 itself also ends in "Sent" once it is broken, which gives 1 + 3 files.
  EXPECT_EQ(Count("W", wallets::kSent), 4u) << "the broken coin and the three stored ones";

  Locker peeker;
  auto peeked = peeker.Peek(kCtx, stored->TransmitCode);
  ASSERT_TRUE(peeked) << peeked.error().Text();
  EXPECT_EQ(peeked->Total, 3 * kOne);
  auto removed = RemoveInto("R", stored->TransmitCode);
  ASSERT_TRUE(removed) << removed.error().Text();
  EXPECT_EQ(removed->Total, 3 * kOne);
}

// A code passed in is used unchanged, and the result returns the same one. Of the 20 in the wallet
// one coin of 10 is stored, so the other stays in "Bank".
TEST_F(LockerOps, AStoreKeepsTheCodeItIsGiven) {
  Fund(1, 800, 2);
  auto stored = Store(kTen, "H2J-KM34", "a/b");
  ASSERT_TRUE(stored) << stored.error().Text();
  EXPECT_EQ(stored->TransmitCode, "H2J-KM34");
  EXPECT_EQ(stored->TotalStored, kTen);
  EXPECT_EQ(Count("W", wallets::kBank), 1u);
  Locker peeker;
  auto peeked = peeker.Peek(kCtx, "H2J-KM34");
  ASSERT_TRUE(peeked);
  EXPECT_EQ(peeked->Coins.size(), 1u);
}

TEST_F(LockerOps, AStoreOfMoreThanTheBalanceAsksNoServer) {
  Fund(1, 800, 1);
  net_->ResetCounters();
  // One unit above the balance is enough for a refusal, and it comes from the wallet's own files
  // before any request is sent.
  auto stored = Store(kTen + 1);
  ASSERT_FALSE(stored);
  EXPECT_EQ(Code(stored.error()), perror::ERROR_NOT_ENOUGH_COINS);
  EXPECT_EQ(Message(stored.error()), "Not enough coins in the Wallet");
  EXPECT_EQ(TotalRequests(), 0);
  auto badCode = Store(kTen, "ABCDEFG");
  ASSERT_FALSE(badCode);
  EXPECT_EQ(Code(badCode.error()), perror::ERROR_INVALID_REGEX);
  EXPECT_EQ(Count("W", wallets::kBank), 1u);
  Locker l;
  // The amount fits the balance and no code is given, so the missing lock is the reason left for
  // the refusal.
  auto unlocked = l.StoreSum(kCtx, "W", kTen, "", "");
  ASSERT_FALSE(unlocked);
  EXPECT_EQ(Code(unlocked.error()), perror::ERROR_INTERNAL);
}

TEST_F(LockerOps, AStoreWhoseCheckFindsACounterfeitCoinStoresFromTheRest) {
  auto coins = Fund(0, 900, 4);  // four coins worth 1 each
  ASSERT_TRUE(net_->Seed(0, coins[0].Sn, Coin(0, 9999).Ans));
  // The first pick may include the bad coin. Once the check has moved it to "Counterfeit", the
  // three coins left are worth exactly 3, and the store goes on with them.
  auto stored = Store(3 * kOne);
  ASSERT_TRUE(stored) << stored.error().Text();
  EXPECT_EQ(stored->TotalStored, 3 * kOne);
  EXPECT_EQ(stored->TotalFailed, 0u);
  const auto counterfeit = Read("W", wallets::kCounterfeit);
  ASSERT_EQ(counterfeit.size(), 1u);
  EXPECT_EQ(counterfeit[0].Sn, coins[0].Sn);
  EXPECT_EQ(Count("W", wallets::kSent), 3u);
  EXPECT_EQ(Count("W", wallets::kBank), 0u);

  // With a second bad coin the rest no longer covers the amount.
  auto more = Fund(0, 950, 3);
  ASSERT_TRUE(net_->Seed(0, more[1].Sn, Coin(0, 9998).Ans));
  // Three new coins minus the bad one leave 2, less than the 3 asked for. The trailing underscore
  // is there because short is a C++ keyword.
  auto short_ = Store(3 * kOne);
  ASSERT_FALSE(short_);
  EXPECT_EQ(Code(short_.error()), perror::ERROR_NOT_ENOUGH_COINS);
  EXPECT_EQ(Count("W", wallets::kBank), 2u) << "the good coins are still there";
}

// Everything a wallet writes about a locker, as text.
std::string WalletFiles(const char* wallet) {
  std::string all;
  for (const auto& e : fs::recursive_directory_iterator(wallets::StoreRoot() / wallet)) {
    // Files ending in .bin are skipped, as the search is for text in the wallet's records.
    if (!e.is_regular_file() || e.path().extension() == ".bin") continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    all += s.str();
  }
  return all;
}

TEST_F(LockerOps, TheCodeAndItsKeysNeverReachALogOrTheWalletsRecords) {
  // The capture starts before the first store, so the whole life of the code is covered.
  testnet::LogCapture capture;
  const std::string code = "K7M-Q9XZ";
  Fund(1, 700, 2);
  ASSERT_TRUE(StoreAll(code));
  Locker peeker;
  ASSERT_TRUE(peeker.Peek(kCtx, code));
  ASSERT_TRUE(RemoveInto("R", code));
  // The two failing calls matter as much as the good ones, because an error message is an easy
  // place for a code to slip into a log.
  ASSERT_FALSE(RemoveInto("R", code));
  ASSERT_FALSE(RemoveInto("R", "K7MQ9XZ"));

  auto keys = GetLockerIDsFromTransmitCode(kCtx, code);
  ASSERT_TRUE(keys);
  const std::string log = capture.Text();
  // Searching an empty log would find no secret and pass. This check, and the one on the records
  // below, prove that there was something to search.
  ASSERT_NE(log.find("LockerPeek"), std::string::npos) << "the log was captured";
  const std::string records = WalletFiles("W") + WalletFiles("R");
  ASSERT_NE(records.find(kStoreType), std::string::npos);
  // Looks for the code with and without its dash and for both halves alone, so a partly masked
  // code is caught as well.
  for (const std::string& secret : {code, std::string("K7MQ9XZ"), std::string("K7M"), std::string("Q9XZ")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_EQ(records.find(secret), std::string::npos) << secret;
  }
  for (const auto& key : *keys) {
    const std::string hex = utils::HexEncode(key);
    std::string upper = hex;
    // std::toupper is undefined for negative values, and char may be signed, hence the cast to
    // unsigned char first.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(log.find(hex), std::string::npos);
    EXPECT_EQ(log.find(upper), std::string::npos);
    EXPECT_EQ(records.find(hex), std::string::npos);
  }
}

// The store transactions of a wallet's log.
size_t StoresBooked(const char* wallet) {
  auto w = wallets::Load(kCtx, wallet, true);
  // An ASSERT would return without a value, which a function returning size_t cannot do. The
  // failure is recorded here and the next line returns 0.
  EXPECT_TRUE(w);
  if (!w || !w->Transactions) return 0;
  return static_cast<size_t>(std::count_if(w->Transactions->begin(), w->Transactions->end(),
                                           [](const auto& t) { return t.Type == kStoreType; }));
}

// Under a code of its own making, only the caller that read the result
// knows the way into the locker: nothing is booked before, and a result
// that reaches nobody leaves the coins for the recovery to take back.
TEST_F(LockerOps, AStoreUnderTheWalletsOwnCodeIsBookedOnlyOnceItsCallerHasTheCode) {
  struct Case {
    const char* name;
    bool read;
  };
  const Case cases[] = {{"the caller reads the result", true}, {"the result reaches nobody", false}};
  uint32_t sn = 900;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fund(1, sn++, 1);
    // The second case runs on the wallet the first one left behind, so both counts are taken as a
    // baseline after funding and compared later.
    const size_t booked = StoresBooked("W");
    const size_t inBank = Count("W", wallets::kBank);
    std::string code, receipt;
    {
      // The block ends the Locker's life. In the second case it is destroyed without ResultRead
      // having been called, which plays the caller that never got the result.
      Locker l;
      {
        const auto lock = wallets::LockWallet("W");
        auto stored = l.StoreSum(kCtx, "W", kTen, "", "");
        ASSERT_TRUE(stored) << stored.error().Text();
        EXPECT_EQ(stored->TotalStored, kTen);
        code = stored->TransmitCode;
        receipt = stored->ReceiptID;
      }
      EXPECT_EQ(StoresBooked("W"), booked) << "booked before the caller has the code";
      EXPECT_EQ(Records("W"), 1u) << "the record keeps the code";
      if (c.read) {
        const auto lock = wallets::LockWallet("W");
        // Confirms that the caller has the code. This is what books the store and drops the
        // record, so Records falls from 1 to 0.
        l.ResultRead(kCtx);
      }
    }
    if (c.read) {
      EXPECT_EQ(StoresBooked("W"), booked + 1);
      auto t = Last("W", kStoreType);
      ASSERT_TRUE(t);
      EXPECT_EQ(t->Amount, kTen);
      // The receipt was fixed when the store returned, so the later booking has to use that one
      // and not a new one.
      EXPECT_EQ(t->ReceiptID, receipt) << "the receipt the result named";
      EXPECT_EQ(Records("W"), 0u);
      Locker peeker;
      auto peeked = peeker.Peek(kCtx, code);
      ASSERT_TRUE(peeked) << peeked.error().Text();
      EXPECT_EQ(peeked->Total, kTen);
      continue;
    }
    EXPECT_EQ(StoresBooked("W"), booked);
    EXPECT_EQ(Records("W"), 1u);
    {
      const auto lock = wallets::LockWallet("W");
      ASSERT_TRUE(fix::Fixer(nullptr).Fix(kCtx, "W"));
    }
    // The baseline was taken with the coin still in "Bank", so an equal count means its file is
    // back there.
    EXPECT_EQ(Count("W", wallets::kBank), inBank) << "the recovery took the coin back";
    EXPECT_EQ(Records("W"), 0u);
    EXPECT_EQ(StoresBooked("W"), booked);
  }
}

// Whatever cannot be booked keeps the flight's record, for the recovery to
// book what the files hold against the log.
TEST_F(LockerOps, AStoreOrRemoveThatCannotBeBookedKeepsItsFlightForTheRecovery) {
  struct Case {
    const char* name;
    bool logFails;
  };
  const Case cases[] = {{"booked", false}, {"the log cannot be written", true}};
  uint32_t sn = 950;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fund(1, sn++, 1);
    files::FaultEnv fault;
    // Makes just the appends to the transaction log fail. Coin files still move, so the coins
    // change place while the booking does not happen.
    if (c.logFails) fault.FailPath(files::Op::Append, "transactions.csv");
    {
      // The fault covers the store and the remove only. The repair below runs outside this block
      // and can write the log again.
      files::ScopedEnv scoped(fault);
      auto stored = StoreAll();
      ASSERT_TRUE(stored) << stored.error().Text();
      // An empty receipt tells the caller that the booking failed. The call itself still succeeds,
      // because the coins have really moved.
      EXPECT_EQ(stored->ReceiptID.empty(), c.logFails);
      EXPECT_EQ(Records("W"), c.logFails ? 1u : 0u) << "after the store";
      auto removed = RemoveInto("R");
      ASSERT_TRUE(removed) << removed.error().Text();
      EXPECT_EQ(removed->ReceiptID.empty(), c.logFails);
      EXPECT_EQ(Records("R"), c.logFails ? 1u : 0u) << "after the remove";
    }
    // The repair runs in the "booked" case too, where it must find nothing left to do that would
    // upset the log.
    for (const char* wallet : {"W", "R"}) {
      const auto lock = wallets::LockWallet(wallet);
      ASSERT_TRUE(fix::Fixer(nullptr).Fix(kCtx, wallet));
      EXPECT_EQ(Records(wallet), 0u) << wallet;
      auto w = wallets::Load(kCtx, wallet, true);
      ASSERT_TRUE(w);
      ASSERT_TRUE(w->Transactions && !w->Transactions->empty());
      // The last running balance comes from the log and Balance from the loaded wallet. They agree
      // only if the recovery booked what was missing, once.
      EXPECT_EQ(w->Transactions->back().RunningBalance, static_cast<int64_t>(w->Balance))
          << wallet << ": the log explains the balance";
    }
  }
}

}  // namespace
}  // namespace bd::locker::testing
