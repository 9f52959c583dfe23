// Limbo recovery against the local test network, alone and as the first
// step of the repair.
#include "internal/config/config.h"
#include "internal/fix/fix.h"
#include "internal/flight/legacy_stack.h"
#include "internal/kolva/kolva_list.h"
#include "internal/wallets/flight_record.h"
#include "tests/fix/repair_fixture.h"

namespace bd::fix::testing {
namespace {

// 13 passes and 12 servers that did not answer: in limbo.
const std::string kLimboPown = std::string(13, 'p') + std::string(12, 'n');

class Limbo : public RepairTest {
 protected:
  // The log as a fresh load reads it (reconciled against the coin files).
  std::vector<transactions::Transaction> Transactions() {
    auto w = wallets::Load(kCtx, "W", true);
    EXPECT_TRUE(w);
    return w && w->Transactions ? *w->Transactions : std::vector<transactions::Transaction>{};
  }
};

TEST_F(Limbo, CoinsWhoseProposalsTheServersTookAreRecoveredAndRecorded) {
  auto coins = Coins(2);
  // Coin 0: 13 servers took its proposals, the others still hold its numbers.
  for (int i = 0; i < 13; ++i) TookProposal(coins[0], i);
  // Coin 1: every server took them.
  for (int i = 0; i < testnet::kServers; ++i) TookProposal(coins[1], i);
  for (const auto& c : coins) Put(c, kLimboPown, wallets::kLimbo);
  const uint64_t value = brisel::GetTotalAmount(coins);
  ASSERT_EQ(Transactions().size(), 0u);

  const auto lock = wallets::LockWallet("W");
  auto out = Fixer(nullptr).Fix(kCtx, "W");
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->TotalLimbo, value);
  EXPECT_EQ(out->TotalLimboRecovered, value);
  EXPECT_EQ(out->TotalFracked, 0u);
  EXPECT_TRUE(Names(wallets::kLimbo).empty());
  for (const auto& c : coins) ExpectHeldNumbers(wallets::kBank, c.Sn);

  // One transaction for the recovery, which the log's running balance
  // matches: no adjustment follows.
  const auto log = Transactions();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Type, "RecoveredFromLimbo");
  EXPECT_EQ(log[0].Message, "recovered");
  EXPECT_EQ(log[0].From, "Fix");
  EXPECT_EQ(log[0].Amount, value);
  EXPECT_FALSE(log[0].Negative);
  EXPECT_EQ(log[0].RunningBalance, static_cast<int64_t>(value));
}

TEST_F(Limbo, ACoinStillInLimboKeepsTheNumbersSomeServersTook) {
  auto coins = Coins(1);
  for (int i = 0; i < 8; ++i) TookProposal(coins[0], i);
  Put(coins[0], kLimboPown, wallets::kLimbo);
  for (int i = 13; i < testnet::kServers; ++i) Refuse(i);

  const auto lock = wallets::LockWallet("W");
  FixLost lost(nullptr, nullptr);
  auto out = lost.Run(kCtx, "W");
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->TotalLimbo, coins[0].GetValue());
  EXPECT_EQ(out->TotalFixed, 0u);
  // Same letters, same name: the file is rewritten with the numbers the
  // eight servers hold now, and keeps its proposals.
  const auto kept = Read(wallets::kLimbo);
  ASSERT_EQ(kept.size(), 1u);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(kept[0].Ans[i], *net_->LedgerOf(i).Get(1, coins[0].Sn)) << i;
  EXPECT_EQ(kept[0].Pans, coins[0].Pans);
  const auto log = Transactions();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Amount, 0u);
}

TEST_F(Limbo, UnreadableLimboFilesStillRunTheFindAndRecordNothingRecovered) {
  auto coins = Coins(1);
  const brisel::Brisel c = Put(coins[0], kLimboPown, wallets::kLimbo);
  std::ofstream(wallet_.Root() / wallets::kLimbo / c.GetIntName(), std::ios::trunc) << "damaged";
  net_->ResetCounters();
  const auto lock = wallets::LockWallet("W");
  auto out = Fixer(nullptr).Fix(kCtx, "W");
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->TotalLimbo, c.GetValue());
  EXPECT_EQ(out->TotalLimboRecovered, 0u);
  EXPECT_EQ(TotalRequests(), 0);
  const auto log = Transactions();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Type, "RecoveredFromLimbo");
  EXPECT_EQ(log[0].Amount, 0u);
  auto receipt = wallets::Load(kCtx, "W", false)->GetReceipt(kCtx, log[0].ReceiptID);
  ASSERT_TRUE(receipt);
  EXPECT_TRUE(receipt->TransactionDetails.empty());
}

TEST_F(Limbo, AFailedHealthTestLeavesLimboAloneAndTheRepairStillRuns) {
  auto coins = Coins(2);
  const brisel::Brisel inLimbo = Put(coins[0], kLimboPown, wallets::kLimbo);
  Forget(coins[1], 3);
  Put(coins[1], PownWith('f', {3}), wallets::kFracked);
  const std::string bytes = Bytes(wallet_.Root() / wallets::kLimbo / inLimbo.GetIntName());
  ASSERT_TRUE(wallets::Load(kCtx, "W", true));  // the log, reconciled
  const std::string transactions = LogText();
  // Excluded, and still down when the recovery asks them again.
  for (int i = 0; i < 13; ++i) {
    kolva::KolvaList.SetActive(i, false);
    testnet::Faults down;
    down.refuse = true;
    net_->SetFaults(i, down);
  }

  const auto lock = wallets::LockWallet("W");
  auto out = Fixer(nullptr).Fix(kCtx, "W");
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->TotalLimbo, 0u);
  EXPECT_EQ(out->TotalLimboRecovered, 0u);
  EXPECT_EQ(out->TotalFracked, coins[1].GetValue());
  EXPECT_EQ(out->TotalErrors, coins[1].GetValue());
  EXPECT_EQ(Bytes(wallet_.Root() / wallets::kLimbo / inLimbo.GetIntName()), bytes);
  EXPECT_EQ(LogText(), transactions);
}

// A conversion whose switch waits to be sent again names no coin a find
// looks for; the servers the monitor excluded are asked again all the
// same, since the switch goes to them as well.
TEST_F(Limbo, AConversionAtItsSwitchAsksTheExcludedServersAgain) {
  brisel::Brisel legacy = brisel::NewFromData(6, 25, 60, "");
  legacy.SplitNumber = 1;
  for (int i = 0; i < testnet::kServers; ++i) legacy.SetAn(i, brisel::GeneratePan().value());
  wallets::FlightRecord record;
  record.op = wallets::FlightOp::Convert;
  record.session = {1, 2, 3, 4};
  record.coins = {{legacy.Denomination, legacy.Sn, wallets::Role::Legacy}};
  auto name = wallets::WriteFlightRecord(kCtx, wallet_, record);
  ASSERT_TRUE(name) << name.error().Text();
  const std::vector<brisel::Brisel> stack{legacy};
  ASSERT_TRUE(flight::WriteLegacyStack(kCtx, wallet_, *name, stack));
  for (int i = 0; i < 3; ++i) kolva::KolvaList.SetActive(i, false);

  const auto lock = wallets::LockWallet("W");
  auto out = Fixer(nullptr).Fix(kCtx, "W");
  ASSERT_TRUE(out) << out.error().Text();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(kolva::KolvaList.ActiveAddress(i).empty()) << "server " << i;
  EXPECT_GT(net_->Requests(0), 0) << "asked again";
}

}  // namespace
}  // namespace bd::fix::testing
