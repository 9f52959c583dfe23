#include <gtest/gtest.h>

#include <thread>

#include "tests/support/fault_env.h"

#include "tests/billing/billing_fixture.h"

// Billing end to end: counters in ".versions", coins of the wallet
// "Default" that the coin servers know, and a chat network whose AI
// service checks and takes the coins it is paid with.
namespace bd::billing {
namespace {

using testing::BillingTest;
using testing::AnswerAfterTheTimeOut;
using testing::kCtx;
using Take = testnet::chat::AiService::Take;
namespace fs = std::filesystem;

TEST_F(BillingTest, CountersFileIsReadAsTheDebt) {
  Fund(3);
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file
    int64_t total;
    size_t counters;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"no file", std::nullopt, 0, 25, true},
      {"not JSON", "{\"tokens_used\":[1,2", 0, 25, true},
      {"nine tokens", Counters({{0, 4}, {24, 5}}), 9, 25, true},
      {"stored total ignored", "{\"total_tokens_used\":50,\"tokens_used\":[1,1]}", 2, 25, true},
      {"no counters key", "{\"total_tokens_used\":4}", 0, 25, true},
      {"null list", "{\"total_tokens_used\":0,\"tokens_used\":null}", 0, 0, false},
      {"empty list", "{\"total_tokens_used\":0,\"tokens_used\":[]}", 0, 0, false},
      {"ten tokens, three coins", Counters({{3, 10}}), 10, 25, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(root_ / kBalanceFileName, ec);
    if (c.file) WriteFile(*c.file);
    EXPECT_EQ(billing_->CheckBalance(kCtx, 1).has_value(), c.allowed);
    const Balance b = billing_->Current();
    EXPECT_EQ(b.TotalTokensUsed, c.total);
    EXPECT_EQ(b.TokensUsed.size(), c.counters);
  }
  EXPECT_EQ(TotalPayments(), 0);
  EXPECT_EQ(CoinsIn(wallets::kBank), 3u);
}

TEST_F(BillingTest, DebtOfTwelvePaysTwelveCoinsToThePromptsServer) {
  Fund(15);
  WriteFile(Counters({{2, 5}, {7, 7}}));
  ASSERT_TRUE(billing_->CheckBalance(kCtx, 15));
  EXPECT_EQ(ai_->Payments(15), 1);
  EXPECT_EQ(ai_->Paid(15).size(), 12u);
  EXPECT_EQ(TotalPayments(), 1);
  EXPECT_EQ(CoinsIn(wallets::kBank), 3u);
  EXPECT_EQ(CoinsIn(wallets::kSent), 12u);
  EXPECT_EQ(ReadFile(), Zeros(12));
  const auto pays = ChatPays();
  ASSERT_EQ(pays.size(), 1u);
  EXPECT_EQ(pays[0].Amount, 12 * kUnitsPerCoin);
  EXPECT_EQ(pays[0].Message, "ChatPay");
  EXPECT_TRUE(pays[0].Negative);
  // Paid: the next prompt goes without paying.
  EXPECT_TRUE(billing_->CheckBalance(kCtx, 15));
  EXPECT_EQ(TotalPayments(), 1);
  ExpectTheLogBooksWhatLeft("once the debt is paid");
}

TEST_F(BillingTest, TheTenthTokenTriggersOnePayment) {
  Fund(12);
  for (int k = 0; k < 9; ++k) ASSERT_TRUE(billing_->AddTokens(kCtx, 26000, 4, 1));
  EXPECT_TRUE(billing_->CheckBalance(kCtx, 4));
  EXPECT_EQ(TotalPayments(), 0);
  ASSERT_TRUE(billing_->AddTokens(kCtx, 26000, 4, 1));
  EXPECT_TRUE(billing_->CheckBalance(kCtx, 8));
  EXPECT_EQ(ai_->Paid(8).size(), 10u);
  EXPECT_EQ(BankUnits(), 2 * kUnitsPerCoin);
}

TEST_F(BillingTest, TwoPromptsAtOncePayOnce) {
  Fund(25);
  WriteFile(Counters({{1, 10}}));
  bool a = false, b = false;
  std::thread t1([&] { a = billing_->CheckBalance(kCtx, 3).has_value(); });
  std::thread t2([&] { b = billing_->CheckBalance(kCtx, 4).has_value(); });
  t1.join();
  t2.join();
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
  EXPECT_EQ(TotalPayments(), 1);
  EXPECT_EQ(CoinsIn(wallets::kBank), 15u);
  EXPECT_EQ(ChatPays().size(), 1u);
}

TEST_F(BillingTest, ADebtTheWalletCannotCoverBlocksPrompts) {
  Fund(9);
  Fund(5, 255, 7000);  // 0.5 coin in tenths
  WriteFile(Counters({{0, 10}}));
  for (int k = 0; k < 2; ++k) EXPECT_FALSE(billing_->CheckBalance(kCtx, 2));
  EXPECT_EQ(TotalPayments(), 0);
  EXPECT_EQ(ReadFile(), Counters({{0, 10}}));
  EXPECT_EQ(CoinsIn(wallets::kBank), 14u);
  // Coins arrive: the debt is paid and prompts go again.
  Fund(1, 0, 9000);
  EXPECT_TRUE(billing_->CheckBalance(kCtx, 2));
  EXPECT_EQ(ai_->Paid(2).size(), 10u);
}

// A chat server that refuses a payment may have taken the coins, or kept
// their numbers to take them later: they count again only under fresh
// numbers, those it took pay the debt, and the debt is paid once.
TEST_F(BillingTest, ARefusedPaymentCountsItsCoinsOnlyUnderFreshNumbersOrAsPaid) {
  struct Case {
    const char* name;
    Take take;
    bool paid;  // the coin servers tell the server took the coins
  };
  const std::vector<Case> cases = {
      {"taken before it answered", Take::AtOnce, true},
      {"taken a moment after it answered", Take::BeforeNextCheck, true},
      {"to be taken after the wallet's first check", Take::AfterFirstCheck, false},
      {"kept and never used", Take::Never, false},
  };
  uint32_t firstSn = 5000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    Fund(10, 0, firstSn);
    firstSn += 100;
    WriteFile(Counters({{0, 10}}));
    ai_->SetTake(5, c.take);
    ai_->SetRefusing(5, true);
    const auto checked = billing_->CheckBalance(kCtx, 5);
    EXPECT_EQ(checked.has_value(), c.paid);
    if (!checked) {
      EXPECT_EQ(checked.error().AsCoded().Code, perror::ERROR_KOLVA_UNAVAILABLE);
      EXPECT_EQ(checked.error().AsCoded().Message, kPaymentRefusedText);
    }
    ExpectNoTakeableCoinCounted("after the refusal");
    EXPECT_EQ(CoinsIn(wallets::kLimbo), 0u);
    EXPECT_FALSE(Record().contains("payment"));
    if (c.paid) {
      EXPECT_EQ(CoinsIn(wallets::kSent), 10u);
      EXPECT_EQ(ReadFile(), Zeros(10));
    } else {
      EXPECT_EQ(CoinsIn(wallets::kBank), 10u);
      EXPECT_EQ(ReadFile(), Counters({{0, 10}}));
      EXPECT_TRUE(ChatPays().empty());
      // Accepted now: the one payment of the debt.
      ai_->SetRefusing(5, false);
      ai_->SetTake(5, Take::AtOnce);
      EXPECT_TRUE(billing_->CheckBalance(kCtx, 5));
    }
    EXPECT_EQ(ai_->Paid(5).size(), 10u);
    EXPECT_EQ(ChatPays().size(), 1u);
    EXPECT_EQ(BankUnits(), 0u);
    ASSERT_TRUE(billing_->Update(kCtx));
    EXPECT_EQ(billing_->Current().TotalTokensUsed, 0);
    ExpectTheLogBooksWhatLeft("once the debt is paid");
  }
}

// The take-back of refused coins whose pown no coin server could be asked
// for (every one out of use) tells nothing of them: they wait aside, and
// nothing counts as paid until the servers tell.
TEST_F(BillingTest, ATakeBackThatAsksNoCoinServerCountsNothingAsPaid) {
  Fund(10);
  WriteFile(Counters({{0, 10}}));
  ai_->SetTake(5, Take::Never);
  ai_->SetRefusing(5, true);
  for (int i = 0; i < kServers; ++i) kolva::KolvaList.SetActive(i, false);
  EXPECT_FALSE(billing_->CheckBalance(kCtx, 5));
  EXPECT_EQ(billing_->PendingCoins(), 10u);
  // The copies wait in "Limbo"; the coins' own files are out of the
  // balance, the chat server knowing their numbers.
  EXPECT_EQ(CoinsIn(wallets::kLimbo), 10u);
  EXPECT_EQ(CoinsIn(wallets::kSent), 10u);
  EXPECT_EQ(CoinsIn(wallets::kBank), 0u);
  EXPECT_EQ(ReadFile(), Counters({{0, 10}}));
  EXPECT_TRUE(ChatPays().empty());
  kolva::KolvaList.ActivateAll();
  ai_->SetRefusing(5, false);
  ai_->SetTake(5, Take::AtOnce);
  // Taken back first, then paid anew.
  EXPECT_TRUE(billing_->CheckBalance(kCtx, 5));
  ExpectNoTakeableCoinCounted("after the payment");
  EXPECT_EQ(CoinsIn(wallets::kLimbo), 0u);
  EXPECT_EQ(CoinsIn(wallets::kSent), 10u);
  EXPECT_EQ(ai_->Paid(5).size(), 10u);
  EXPECT_EQ(ChatPays().size(), 1u);
}

// A payment whose coins cannot all be moved: a coin's file in "Bank" that
// cannot be written back after the chat server was never reached (it waits
// in "Limbo" under the payment's flight, the others are back), or a copy
// that cannot be put in "Limbo" before anything leaves (nothing leaves).
// Either way nothing is paid, and once the disk takes the writes the debt
// is paid once.
TEST_F(BillingTest, ACoinThatCannotGoBackStaysUnderThePaymentsFlight) {
  struct Case {
    const char* name;
    bool serverDown;                   // nothing is sent
    std::optional<uint32_t> notAside;  // a coin whose copy cannot be made
  };
  const std::vector<Case> cases = {
      {"the chat server not reached", true, std::nullopt},
      {"a coin not put aside", false, 7},
  };
  uint32_t firstSn = 5000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    Fund(10, 0, firstSn);
    const uint32_t stuck = firstSn + 3;
    const auto notAside = c.notAside ? std::optional<uint32_t>(firstSn + *c.notAside) : std::nullopt;
    firstSn += 100;
    WriteFile(Counters({{0, 10}}));
    if (c.serverDown) Fault(6, {.down = true});
    {
      files::FaultEnv env;
      env.SetRule([&](files::Op op, int, const fs::path& path) {
        if (op != files::Op::Rename && op != files::Op::Create && op != files::Op::Copy) return false;
        const std::string p = path.string();
        auto names = [&](const char* folder, uint32_t sn) {
          return p.find(folder) != std::string::npos && p.find("." + std::to_string(sn) + ".") != std::string::npos;
        };
        return (c.serverDown && names("/Bank/", stuck)) || (notAside && names("/Limbo/", *notAside));
      });
      files::ScopedEnv scoped(env);
      EXPECT_FALSE(billing_->CheckBalance(kCtx, 6));
    }
    EXPECT_EQ(TotalPayments(), 0);
    const auto flights = wallets::ReadFlightRecords(kCtx, wallets::Load(kCtx, wallets::kDefaultWallet, false).value());
    if (c.serverDown) {
      EXPECT_TRUE(Record().contains("payment")) << Record().dump();
      ASSERT_EQ(flights.size(), 1u);
      EXPECT_EQ(flights[0].record.op, wallets::FlightOp::ChatPay);
      EXPECT_EQ(CoinsIn(wallets::kLimbo), 1u);
      EXPECT_EQ(CoinsIn(wallets::kBank), 9u);
    } else {
      EXPECT_FALSE(Record().contains("payment")) << Record().dump();
      EXPECT_TRUE(flights.empty());
      EXPECT_EQ(CoinsIn(wallets::kLimbo), 0u);
      EXPECT_EQ(CoinsIn(wallets::kBank), 10u);
    }
    EXPECT_EQ(ReadFile(), Counters({{0, 10}}));

    net_->ClearFaults();
    EXPECT_TRUE(billing_->CheckBalance(kCtx, 6));
    EXPECT_EQ(CoinsIn(wallets::kLimbo), 0u);
    EXPECT_EQ(CoinsIn(wallets::kSent), 10u);
    EXPECT_EQ(CoinsIn(wallets::kBank), 0u);
    EXPECT_FALSE(Record().contains("payment"));
    EXPECT_TRUE(wallets::ReadFlightRecords(kCtx, wallets::Load(kCtx, wallets::kDefaultWallet, false).value()).empty());
    EXPECT_EQ(ai_->Paid(6).size(), 10u);
    EXPECT_EQ(ChatPays().size(), 1u);
  }
}

TEST_F(BillingTest, APaymentThatTimesOutAfterTheServerTookItCountsAsPaid) {
  Fund(11);
  WriteFile(Counters({{0, 10}}));
  Fault(6, AnswerAfterTheTimeOut());
  EXPECT_TRUE(billing_->CheckBalance(kCtx, 6));
  EXPECT_EQ(ai_->Payments(6), 1);
  EXPECT_EQ(CoinsIn(wallets::kSent), 10u);
  EXPECT_EQ(CoinsIn(wallets::kBank), 1u);
  EXPECT_EQ(ReadFile(), Zeros(10));
  EXPECT_EQ(ChatPays().size(), 1u);
  // Nothing is paid twice.
  EXPECT_TRUE(billing_->CheckBalance(kCtx, 6));
  EXPECT_EQ(TotalPayments(), 1);
  ExpectTheLogBooksWhatLeft("once the debt is paid");
}

TEST_F(BillingTest, APaymentWithoutAnswerThatWasNotTakenStaysInTheWallet) {
  Fund(10);
  WriteFile(Counters({{0, 10}}));
  Fault(6, {.silent = true});  // reads the request, never acts on it
  EXPECT_FALSE(billing_->CheckBalance(kCtx, 6));
  EXPECT_EQ(TotalPayments(), 0);
  EXPECT_EQ(CoinsIn(wallets::kBank), 10u);
  EXPECT_EQ(ReadFile(), Counters({{0, 10}}));
  EXPECT_EQ(billing_->PendingCoins(), 0u);
}

TEST_F(BillingTest, CoinsOfAnUnknownPaymentWaitAsideUntilTheServersTell) {
  PayIntoAnOutage();
  EXPECT_EQ(billing_->PendingCoins(), 10u);
  EXPECT_EQ(CoinsIn(wallets::kBank), 0u);
  // The copy of each coin, proposing the fresh numbers of its take-back.
  EXPECT_EQ(CoinsIn(wallets::kLimbo), 10u);
  EXPECT_EQ(ReadFile(), Counters({{0, 10}}));
  // Still unknown: refused again, nothing paid anew.
  EXPECT_FALSE(billing_->CheckBalance(kCtx, 6));
  coinNet_->ClearFaults();
  net_->ClearFaults();
  // The servers tell the coins were taken: the debt is paid.
  EXPECT_TRUE(billing_->CheckBalance(kCtx, 6));
  EXPECT_EQ(billing_->PendingCoins(), 0u);
  EXPECT_EQ(CoinsIn(wallets::kLimbo), 0u);
  EXPECT_EQ(CoinsIn(wallets::kSent), 10u);
  EXPECT_EQ(ai_->Payments(6), 1);
  EXPECT_EQ(ChatPays().size(), 1u);
  EXPECT_EQ(billing_->Current().TotalTokensUsed, 0);
}

// The copies of a take-back lie in "Limbo" under the one flight record of
// the payment, which tells the limbo recovery that these coins are the
// billing's: it names the chat server paid and every coin.
TEST_F(BillingTest, TheCoinsOfAnUnknownPaymentLieUnderThePaymentsFlightRecord) {
  PayIntoAnOutage();
  EXPECT_EQ(CoinsIn(wallets::kLimbo), 10u);
  const auto flights = wallets::ReadFlightRecords(kCtx, wallets::Load(kCtx, wallets::kDefaultWallet, false).value());
  ASSERT_EQ(flights.size(), 1u);
  EXPECT_EQ(flights[0].record.op, wallets::FlightOp::ChatPay);
  std::vector<wallets::FlightCoin> coins;
  for (uint32_t sn = 5000; sn < 5010; ++sn) coins.push_back({0, sn, wallets::Role::PaidToChat});
  EXPECT_EQ(flights[0].record.coins, coins);
  EXPECT_EQ(flights[0].record.owner, (wallets::FlightOwner{wallets::FlightOwner::Kind::ChatPayment, 6}));
  // Each copy proposes fresh numbers, drawn before any take-back left.
  for (const auto& copy : Read(wallets::kLimbo)) EXPECT_NE(copy.Pans, copy.Ans) << copy.Sn;
  coinNet_->ClearFaults();
  net_->ClearFaults();
  EXPECT_TRUE(billing_->CheckBalance(kCtx, 6));
  EXPECT_EQ(CoinsIn(wallets::kLimbo), 0u);
  EXPECT_TRUE(wallets::ReadFlightRecords(kCtx, wallets::Load(kCtx, wallets::kDefaultWallet, false).value()).empty());
  EXPECT_EQ(ChatPays().size(), 1u);
}

// The chat server takes the payment and its answer never arrives (the
// connection cut, or the answer late), while the coin servers cannot tell
// what became of the coins: the wallet stops there, as if it had crashed.
// A new billing on the same folder settles the payment from its record and
// pays nothing again.
TEST_F(BillingTest, APaymentInterruptedAfterTheServerTookItIsSettledAfterARestart) {
  struct Case {
    const char* name;
    testnet::chat::Faults fault;
  };
  const std::vector<Case> cases = {
      {"connection cut after the server took it", {.shortAnswer = 0}},
      {"answer after the time-out", AnswerAfterTheTimeOut()},
  };
  uint32_t firstSn = 5000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ai_ = testnet::chat::AiService::Install(*net_, coinNet_.get());
    std::error_code ec;
    fs::remove_all(root_ / "Wallets", ec);
    fs::remove(root_ / ".chatpay", ec);
    ASSERT_TRUE(wallets::Init(kCtx));
    Restart();
    Fund(20, 0, firstSn);
    firstSn += 100;
    WriteFile(Counters({{0, 10}}));
    Fault(6, c.fault);
    for (int i = 0; i < testnet::kServers; ++i) coinNet_->SetFaults(i, {.refuse = true});
    EXPECT_FALSE(billing_->CheckBalance(kCtx, 6));
    EXPECT_EQ(ai_->Payments(6), 1);
    // On disk: the coins sent, to which server, for how much.
    const nlohmann::json record = Record();
    ASSERT_TRUE(record.is_object());
    const auto& p = record.at("payment");
    EXPECT_EQ(p.at("stage"), "sent");
    EXPECT_EQ(p.at("server"), 6);
    EXPECT_EQ(p.at("tokens"), 10);
    ASSERT_EQ(p.at("coins").size(), 10u);
    for (const auto& coin : p.at("coins")) EXPECT_EQ(coin.at(0), 0);
    EXPECT_EQ(fs::status(root_ / ".chatpay").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The copy of each coin, proposing the fresh numbers of its take-back.
    EXPECT_EQ(CoinsIn(wallets::kLimbo), 10u);
    EXPECT_EQ(ReadFile(), Counters({{0, 10}}));

    Restart();
    coinNet_->ClearFaults();
    net_->ClearFaults();
    // The start-up settles it: the servers tell the coins were taken.
    ASSERT_TRUE(billing_->Update(kCtx));
    EXPECT_EQ(CoinsIn(wallets::kLimbo), 0u);
    EXPECT_EQ(CoinsIn(wallets::kSent), 10u);
    EXPECT_EQ(CoinsIn(wallets::kBank), 10u);
    EXPECT_EQ(ReadFile(), Zeros(10));
    EXPECT_FALSE(Record().contains("payment"));
    EXPECT_EQ(ChatPays().size(), 1u);
    EXPECT_TRUE(billing_->CheckBalance(kCtx, 6));
    EXPECT_EQ(TotalPayments(), 1);
    EXPECT_EQ(ai_->Paid(6).size(), 10u);
    net_->ClearFaults();
  }
}

// The payment goes through and the counters cannot be written: no prompt
// goes, and nothing is paid again, until they are written.
TEST_F(BillingTest, AFailedWriteOfTheCountersStopsPaymentsUntilItSucceeds) {
  Fund(20);
  WriteFile(Counters({{0, 10}}));
  {
    files::FaultEnv env;
    env.FailPath(files::Op::WriteWhole, kBalanceFileName);
    files::ScopedEnv scoped(env);
    EXPECT_FALSE(billing_->CheckBalance(kCtx, 6));
    EXPECT_EQ(TotalPayments(), 1);
    EXPECT_EQ(CoinsIn(wallets::kSent), 10u);
    EXPECT_FALSE(billing_->CheckBalance(kCtx, 6));
    Restart();
    EXPECT_FALSE(billing_->CheckBalance(kCtx, 6));
    EXPECT_EQ(TotalPayments(), 1);
    EXPECT_EQ(ReadFile(), Counters({{0, 10}}));
  }
  EXPECT_TRUE(billing_->CheckBalance(kCtx, 6));
  EXPECT_EQ(ReadFile(), Zeros(0));
  EXPECT_FALSE(Record().contains("payment"));
  Restart();
  EXPECT_TRUE(billing_->CheckBalance(kCtx, 6));
  EXPECT_EQ(TotalPayments(), 1);
  EXPECT_EQ(CoinsIn(wallets::kBank), 10u);
  EXPECT_EQ(ChatPays().size(), 1u);
}

// The coins leave the balance for "Sent" before the chat server gets their
// numbers: where that move fails, nothing is sent, nothing is paid and the
// coins stay in "Bank"; once the disk takes it, the debt is paid once, and
// counters written for answers and credits afterwards add up from there.
TEST_F(BillingTest, CoinsThatCannotLeaveTheBalanceAreNeverSent) {
  Fund(12);
  WriteFile(Counters({{0, 10}}));
  {
    files::FaultEnv env;
    env.SetRule([](files::Op op, int, const fs::path& path) {
      return op == files::Op::WriteWhole && path.string().find("/Sent/") != std::string::npos;
    });
    files::ScopedEnv scoped(env);
    EXPECT_FALSE(billing_->CheckBalance(kCtx, 6));
    EXPECT_EQ(ai_->Payments(6), 0);
    EXPECT_EQ(CoinsIn(wallets::kSent), 0u);
    EXPECT_EQ(CoinsIn(wallets::kLimbo), 0u);
    EXPECT_EQ(BankUnits(), 12 * kUnitsPerCoin);
    EXPECT_FALSE(Record().contains("payment"));
    EXPECT_EQ(ReadFile(), Counters({{0, 10}}));
  }
  EXPECT_TRUE(billing_->CheckBalance(kCtx, 6));
  EXPECT_EQ(CoinsIn(wallets::kSent), 10u);
  EXPECT_EQ(BankUnits(), 2 * kUnitsPerCoin);
  EXPECT_FALSE(Record().contains("payment"));
  ASSERT_TRUE(billing_->AddTokens(kCtx, 26000, 3, 1));
  ASSERT_TRUE(billing_->SaveBalance(kCtx, 1));
  // The payment's line once, and the credit's.
  EXPECT_EQ(ChatPays().size(), 2u);
  EXPECT_EQ(TotalPayments(), 1);
  // The total as last computed (before the credit), the counters as they are.
  EXPECT_EQ(ReadFile(), Counters({{0, -1}, {3, 1}}, 1));
}

TEST_F(BillingTest, AnAnswerIdRepeatedAfterARestartIsNotCountedAgain) {
  Fund(12);
  ASSERT_TRUE(billing_->Update(kCtx));
  const std::vector<uint32_t> first{10, 11, 12};
  EXPECT_EQ(billing_->AddAnswers(kCtx, 26000, 3, first).value(), 3);
  Restart();
  ASSERT_TRUE(billing_->Update(kCtx));
  const std::vector<uint32_t> again{11, 12, 13};
  EXPECT_EQ(billing_->AddAnswers(kCtx, 26000, 3, again).value(), 1);
  EXPECT_EQ(billing_->Current().TotalTokensUsed, 4);
  // Kept when the debt is paid: an answer announced again after the
  // payment and a restart is not counted a second time.
  ASSERT_TRUE(billing_->AddTokens(kCtx, 26000, 3, 6));
  EXPECT_TRUE(billing_->CheckBalance(kCtx, 3));
  EXPECT_EQ(TotalPayments(), 1);
  const nlohmann::json record = Record();
  EXPECT_EQ(record.at("counted").at(3), nlohmann::json({10, 11, 12, 13}));
  Restart();
  ASSERT_TRUE(billing_->Update(kCtx));
  const std::vector<uint32_t> afterPayment{12, 13, 14};
  EXPECT_EQ(billing_->AddAnswers(kCtx, 26000, 3, afterPayment).value(), 1);
  EXPECT_EQ(billing_->Current().TotalTokensUsed, 1);
}

TEST_F(BillingTest, TokensAreCountedOncePerAnswerAndNeverBelowWhatCame) {
  ASSERT_TRUE(billing_->Update(kCtx));
  EXPECT_FALSE(billing_->AddTokens(kCtx, 26000, 3, -1));
  EXPECT_FALSE(billing_->AddTokens(kCtx, 26000, 25, 1));
  EXPECT_FALSE(fs::exists(root_ / kBalanceFileName));
  const std::vector<uint32_t> first{10, 11, 12};
  EXPECT_EQ(billing_->AddAnswers(kCtx, 26000, 3, first).value(), 3);
  // The same server repeating ids, with one new among them.
  const std::vector<uint32_t> again{11, 12, 13, 13};
  EXPECT_EQ(billing_->AddAnswers(kCtx, 26000, 3, again).value(), 1);
  // Another server's ids are its own.
  EXPECT_EQ(billing_->AddAnswers(kCtx, 26000, 9, first).value(), 3);
  // The stored total is the one of the last reload, before the addition.
  EXPECT_EQ(ReadFile(), Counters({{3, 4}, {9, 3}}, 4));
  EXPECT_EQ(billing_->Current().TotalTokensUsed, 7);
  EXPECT_EQ(fs::status(root_ / kBalanceFileName).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(BillingTest, ACreditLetsPromptsGoUntilTheDebtIsTenAgain) {
  Fund(12);
  ASSERT_TRUE(billing_->Update(kCtx));
  ASSERT_TRUE(billing_->SaveBalance(kCtx, 3));
  EXPECT_EQ(ReadFile(), Counters({{0, -3}}));
  ASSERT_TRUE(billing_->AddTokens(kCtx, 26000, 5, 12));
  EXPECT_EQ(billing_->Current().TotalTokensUsed, 9);
  EXPECT_TRUE(billing_->CheckBalance(kCtx, 5));
  EXPECT_EQ(TotalPayments(), 0);
  ASSERT_TRUE(billing_->AddTokens(kCtx, 26000, 5, 1));
  EXPECT_TRUE(billing_->CheckBalance(kCtx, 5));
  EXPECT_EQ(ai_->Paid(5).size(), 10u);
  EXPECT_EQ(ChatPays().size(), 2u);
}

}  // namespace
}  // namespace bd::billing
