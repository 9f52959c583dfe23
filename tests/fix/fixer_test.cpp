// The repair of fracked coins against the local test network.
#include "internal/config/config.h"
#include "internal/fix/fix.h"
#include "tests/fix/repair_fixture.h"
#include "tests/support/log_capture.h"

namespace bd::fix::testing {
namespace {

using Repair = RepairTest;

// The three coins must go out as a single batch, or the request counts below would not hold. Coin
// 0 fails at two servers, coin 1 shares one of them, and coin 2 has only an error letter.
TEST_F(Repair, FrackedCoinsGetNewNumbersAtTheFailingServersAndGoToBank) {
  testnet::LogCapture log;
  auto coins = Coins(3);
  Forget(coins[0], 3);
  Forget(coins[0], 7);
  Forget(coins[1], 3);
  Put(coins[0], PownWith('f', {3, 7}), wallets::kFracked);
  Put(coins[1], PownWith('f', {3}), wallets::kFracked);
  // An error at a server that still holds the number: fixed there too.
  Put(coins[2], PownWith('e', {12}), wallets::kFracked);
  const uint64_t value = brisel::GetTotalAmount(coins);
  // Put writes coin files without booking them, so a reconciling load may add a line to the log.
  // Doing that before the snapshot leaves the repair as the only thing that could change the text.
  ASSERT_TRUE(wallets::Load(kCtx, "W", true));  // the log, reconciled
  const std::string transactions = LogText();
  net_->ResetCounters();

  const auto lock = wallets::LockWallet("W");
  Watcher watcher;
  Fixer fixer(watcher.channel);
  auto out = fixer.Fix(kCtx, "W");
  ASSERT_TRUE(out) << out.error().Text();
  // Coin 2 came in with an error letter, yet total_errors is 0: the totals count how each coin
  // ended, not the letters it arrived with.
  EXPECT_EQ(out->Json(), nlohmann::ordered_json({{"total_fracked", value},
                                                  {"total_fixed", value},
                                                  {"total_errors", 0},
                                                  {"total_skipped", 0},
                                                  {"total_limbo_recovered", 0},
                                                  {"total_limbo", 0}}));
  EXPECT_TRUE(Names(wallets::kFracked).empty());
  ASSERT_EQ(Read(wallets::kBank).size(), 3u);
  for (const auto& c : coins) ExpectHeldNumbers(wallets::kBank, c.Sn);
  // One ticket request to every server, and one fix request to each server
  // that failed or erred on a coin.
  EXPECT_EQ(net_->Requests(0), 1);
  // Two, although coins 0 and 1 both failed here: one ticket request and one fix request that
  // carries both coins.
  EXPECT_EQ(net_->Requests(3), 2);
  EXPECT_EQ(net_->Requests(7), 2);
  EXPECT_EQ(net_->Requests(12), 2);
  EXPECT_EQ(TotalRequests(), 25 + 3);
  // Every server answer was one progress message.
  EXPECT_EQ(watcher.Stop().size(), 28u);
  // The repair writes no transaction.
  EXPECT_EQ(LogText(), transactions);
  // No number, old or new, reached the log.
  const std::string text = log.Text();
  // The files in "Bank" hold the numbers after the repair, while `coins` still holds those from
  // before it, so both sets are searched for.
  for (const auto& c : Read(wallets::kBank)) {
    for (int i = 0; i < testnet::kServers; ++i) EXPECT_EQ(text.find(brisel::NumberHex(c.Ans[i])), std::string::npos);
  }
  for (const auto& c : coins) EXPECT_EQ(text.find(brisel::NumberHex(c.Ans[5])), std::string::npos);
}

// Five coins in twos make batches of 2, 2 and 1. Server 0 only gives tickets, so it sees 3
// requests; server 3 also gets a fix request per batch, 3 + 3 = 6.
TEST_F(Repair, FiveCoinsInBatchesOfTwoAskForTicketsThreeTimes) {
  config::MAX_NOTES_TO_SEND = 2;
  auto coins = Coins(5);
  for (const auto& c : coins) {
    Forget(c, 3);
    Put(c, PownWith('f', {3}), wallets::kFracked);
  }
  net_->ResetCounters();
  const auto lock = wallets::LockWallet("W");
  auto out = Fixer(nullptr).Fix(kCtx, "W");
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->TotalFixed, brisel::GetTotalAmount(coins));
  EXPECT_EQ(net_->Requests(0), 3);
  EXPECT_EQ(net_->Requests(3), 6);
  EXPECT_EQ(Read(wallets::kBank).size(), 5u);
}

// Coin 0 is marked failed at two servers, so a total added up per server instead of per coin would
// exceed the value of the two coins.
TEST_F(Repair, ABatchWhoseTicketRequestFailsLeavesEveryCoinAndCountsEachOnce) {
  auto coins = Coins(2);
  Forget(coins[0], 3);
  Put(coins[0], PownWith('f', {3, 7}), wallets::kFracked);
  Put(coins[1], PownWith('f', {3}), wallets::kFracked);
  const auto before = Names(wallets::kFracked);
  std::vector<std::string> bytes;
  // Names returns a sorted list, so bytes[k] stays paired with before[k] when the files are
  // compared after the repair.
  for (const auto& n : before) bytes.push_back(Bytes(wallet_.Root() / wallets::kFracked / n));
  // Thirteen servers answer with an error: too few tickets to trust.
  testnet::Faults broken;
  broken.status = testnet::kStatusInvalidLength;
  // Only 12 of the 25 servers are left to give a ticket.
  for (int i = 0; i < 13; ++i) net_->SetFaults(i, broken);

  const auto lock = wallets::LockWallet("W");
  auto out = Fixer(nullptr).Fix(kCtx, "W");
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->TotalFracked, brisel::GetTotalAmount(coins));
  EXPECT_EQ(out->TotalErrors, brisel::GetTotalAmount(coins));
  EXPECT_EQ(out->TotalFixed, 0u);
  EXPECT_EQ(Names(wallets::kFracked), before);
  for (size_t k = 0; k < before.size(); ++k) {
    EXPECT_EQ(Bytes(wallet_.Root() / wallets::kFracked / before[k]), bytes[k]);
  }
  // No fix request followed.
  EXPECT_EQ(net_->Requests(3), 1);
}

TEST_F(Repair, WithoutASecureSeedTheBatchEndsBeforeAnythingIsSent) {
  auto coins = Coins(1);
  Forget(coins[0], 3);
  Put(coins[0], PownWith('f', {3}), wallets::kFracked);
  const auto before = Names(wallets::kFracked);
  net_->ResetCounters();
  // The fixture's TearDown takes this source away again, so the failure does not reach the next
  // test.
  utils::SetRandomSourceForTest([](std::span<uint8_t>) { return false; });

  const auto lock = wallets::LockWallet("W");
  Fixer fixer(nullptr);
  auto out = fixer.Fix(kCtx, "W");
  ASSERT_TRUE(out) << out.error().Text();
  // A batch that cannot start does not fail the whole repair: Fix still returns totals, with the
  // coin's value under errors.
  EXPECT_EQ(out->TotalErrors, coins[0].GetValue());
  EXPECT_EQ(TotalRequests(), 0);
  EXPECT_EQ(Names(wallets::kFracked), before);

  // The batch itself ends with the random source's error.
  std::vector<brisel::Brisel*> ptrs{&coins[0]};
  // Put marked its own copy of the coin, so this one has no failed status yet; without it the
  // batch would have nothing to fix at server 3.
  coins[0].Statuses[3] = config::KOLVA_STATUS_FAIL;
  // Called directly because Fix turns a batch's error into totals and its code would not be
  // visible there.
  auto batch = fixer.ProcessBatchFix(kCtx, MakeBatches(ptrs, 10).at(0));
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().CodeOr(0), perror::ERROR_GENERATE_RANDOM);
  EXPECT_EQ(TotalRequests(), 0);
}

TEST_F(Repair, ACoinStillFailedAfterTheBatchStaysFrackedUnderItsNewLetters) {
  auto coins = Coins(1);
  Forget(coins[0], 3);
  Put(coins[0], PownWith('f', {3}), wallets::kFracked);
  // No server takes a new number, and server 9 errs on everything.
  net_->Register(2, 80, [](testnet::ServerView, const testnet::Request&) {
    return testnet::Answer{testnet::kStatusAllFail, {}};
  });
  testnet::Faults broken;
  broken.status = testnet::kStatusInvalidLength;
  net_->SetFaults(9, broken);
  const auto lock = wallets::LockWallet("W");
  auto out = Fixer(nullptr).Fix(kCtx, "W");
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->TotalErrors, coins[0].GetValue());
  EXPECT_EQ(out->TotalFixed, 0u);
  // The file name carries the letters, so the expected name is built from a copy with "f" at 3 and
  // "e" at 9. Comparing the whole folder also proves that the file under the old letters is gone.
  brisel::Brisel named = coins[0];
  std::string pown = PownWith('f', {3});
  pown[9] = 'e';
  ASSERT_TRUE(named.SetPownString(pown));
  EXPECT_EQ(Names(wallets::kFracked), std::vector<std::string>{named.GetIntName()});
  EXPECT_TRUE(Names(wallets::kBank).empty());
}

TEST_F(Repair, AnUnreadableFileIsCountedAndNeverSent) {
  auto coins = Coins(1);
  brisel::Brisel c = Put(coins[0], PownWith('f', {3}), wallets::kFracked);
  // Only the content is destroyed. The name stays intact, and the coin's value still reaches the
  // totals, as skipped and not as an error.
  std::ofstream(wallet_.Root() / wallets::kFracked / c.GetIntName(), std::ios::trunc) << "damaged";
  net_->ResetCounters();
  const auto lock = wallets::LockWallet("W");
  auto out = Fixer(nullptr).Fix(kCtx, "W");
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->TotalFracked, c.GetValue());
  EXPECT_EQ(out->TotalSkipped, c.GetValue());
  EXPECT_EQ(out->TotalErrors, 0u);
  EXPECT_EQ(TotalRequests(), 0);
}

TEST_F(Repair, AWalletWithNothingToDoGivesZerosAndSendsNothing) {
  auto coins = Coins(2);
  for (const auto& c : coins) Put(c, kPass25, wallets::kBank);
  ASSERT_TRUE(wallets::Load(kCtx, "W", true));  // the log, reconciled
  const std::string transactions = LogText();
  net_->ResetCounters();
  const auto lock = wallets::LockWallet("W");
  auto out = Fixer(nullptr).Fix(kCtx, "W");
  ASSERT_TRUE(out) << out.error().Text();
  const auto totals = out->Json();
  // Without this count the loop below would also pass on an object with keys missing, or with
  // none.
  EXPECT_EQ(totals.size(), 6u);
  for (const auto& [key, v] : totals.items()) EXPECT_EQ(v, 0) << key;
  EXPECT_EQ(TotalRequests(), 0);
  EXPECT_EQ(LogText(), transactions);
}

// The lock is checked before the wallet is used: "W" exists, yet Fix refuses it while nobody holds
// its lock.
TEST_F(Repair, IsRefusedWithoutTheWalletsLockAndFailsForAMissingWallet) {
  auto refused = Fixer(nullptr).Fix(kCtx, "W");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().CodeOr(0), perror::ERROR_INTERNAL);

  // A lock can be taken for a name that has no wallet, which lets Fix get past the lock check and
  // fail on the lookup instead.
  const auto lock = wallets::LockWallet("Nowhere");
  auto missing = Fixer(nullptr).Fix(kCtx, "Nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().CodeOr(0), perror::ERROR_WALLET_NOT_FOUND);
}

}  // namespace
}  // namespace bd::fix::testing
