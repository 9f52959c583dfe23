// Limbo recovery against the local test network, alone and as the first
// step of the repair.
#include <sstream>

#include "internal/config/config.h"
#include "internal/fix/fix.h"
#include "internal/flight/legacy_stack.h"
#include "internal/flight/receipt.h"
#include "internal/flight/view.h"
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

// A chat payment's flight is its billing's to settle and to book: the coin
// it took out of the balance is no change of the recovery, which books only
// what its own flights changed, whether the payment still waits, was booked
// right before a kill left its copy in "Limbo", or is booked and gone.
TEST_F(Limbo, TheRecoveryBooksNoneOfWhatAChatPaymentHoldsAside) {
  const struct {
    const char* name;
    bool copyWaits;  // the payment's copy is in "Limbo" still
    bool booked;     // its billing wrote the payment's line
  } cases[] = {
      {"the payment waits for the servers", true, false},
      {"the payment is booked and its copy waits", true, true},
      {"the payment is booked and gone", false, true},
  };
  uint32_t sn = 3000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(wallet_.DeleteTransactionsAndReceipts(kCtx));
    for (const char* folder : {wallets::kLimbo, wallets::kSent, wallets::kBank}) {
      for (const auto& e : fs::directory_iterator(wallet_.Root() / folder)) fs::remove(e.path());
    }
    const brisel::Brisel paid = Coins(1, 0, sn++)[0];
    // Booked when it came in; out of the balance since its take-off.
    ASSERT_TRUE(wallet_.DoAppendTransaction(kCtx, transactions::New(paid.GetValue(), "Deposit", "Deposit", "", "d")));
    Put(paid, kPass25, wallets::kSent);
    wallets::FlightRecord record{wallets::FlightOp::ChatPay, {{paid.Denomination, paid.Sn, wallets::Role::PaidToChat}}};
    record.owner = {wallets::FlightOwner::Kind::ChatPayment, 7};
    ASSERT_TRUE(wallets::WriteFlightRecord(kCtx, wallet_, record));
    brisel::Brisel copy = paid;
    copy.Pans = copy.Ans;
    Put(copy, kPass25, wallets::kLimbo);
    if (c.booked) {
      auto open = flight::ReadOpenFlights(kCtx, wallet_);
      ASSERT_TRUE(open);
      ASSERT_EQ(open->flights.size(), 1u);
      auto line = transactions::New(paid.GetValue(), "ChatPay", "ChatPay", "W", flight::ReceiptOf(open->flights[0]));
      line.Negative = true;
      line.AddDetail(paid.Denomination, paid.Sn, kPass25, "authentic");
      ASSERT_TRUE(wallet_.DoAppendTransaction(kCtx, line));
    }
    if (!c.copyWaits) fs::remove(wallet_.Root() / wallets::kLimbo / copy.GetIntName());
    // A coin of the wallet's own in "Limbo" whose proposals every server
    // took: the recovery files it.
    brisel::Brisel own = Coins(1, 1, sn++)[0];
    for (int i = 0; i < testnet::kServers; ++i) TookProposal(own, i);
    Put(own, kLimboPown, wallets::kLimbo);

    const auto lock = wallets::LockWallet("W");
    FixLost lost(nullptr, nullptr);
    auto out = lost.Run(kCtx, "W");
    ASSERT_TRUE(out) << out.error().Text();
    ExpectHeldNumbers(wallets::kBank, own.Sn);
    // The log as written, before any load reconciles it.
    std::vector<transactions::Transaction> lines;
    std::istringstream text(LogText());
    for (std::string line; std::getline(text, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (auto t = transactions::DecodeLine(line)) lines.push_back(*t);
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().Type, "RecoveredFromLimbo");
    EXPECT_FALSE(lines.back().Negative);
    EXPECT_EQ(lines.back().Amount, own.GetValue());
  }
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
