#include <gtest/gtest.h>

#include <atomic>

#include "tests/support/fault_env.h"

#include "tests/billing/billing_fixture.h"

// Payments that a crash or a lost answer interrupts, against chat servers
// that take the coins they are paid with at once, a moment after they
// answer, or only after the wallet's first check. Whatever the step at
// which the wallet dies, after a restart and a prompt the debt is paid by
// one set of coins that a chat server took, no coin that a chat server can
// still take counts in the balance, and the balance and what was paid add
// up to what the wallet had.
namespace bd::billing {
namespace {

using testing::BillingTest;
using testing::kCtx;
using Take = testnet::chat::AiService::Take;
namespace fs = std::filesystem;

constexpr int kServer = 6;
constexpr uint8_t kTens = 1;  // coins of 10: one pays the debt of 10 tokens
constexpr uint64_t kHad = 30 * kUnitsPerCoin;

bool Mutates(files::Op op) {
  switch (op) {
    case files::Op::List:
    case files::Op::Exists:
    case files::Op::Read:
    case files::Op::ReadRegular: return false;
    default: return true;
  }
}

class InterruptedPaymentTest : public BillingTest {
 protected:
  // A fresh wallet of three coins of 10 that owes 10 tokens.
  void Reset(uint32_t firstSn) {
    StartOver();
    Fund(3, kTens, firstSn);
    WriteFile(Counters({{0, 10}}));
  }

  uint64_t PaidUnits() {
    uint64_t units = 0;
    for (const auto& t : ChatPays()) units += t.Amount;
    return units;
  }

  size_t CoinsTaken() {
    size_t n = 0;
    for (int i = 0; i < kServers; ++i) n += ai_->Paid(i).size();
    return n;
  }
};

// One way the chat server takes the coins, and the fault of its answer.
struct Interruption {
  const char* name;
  Take take;
  testnet::chat::Faults fault;
};

void PrintTo(const Interruption& i, std::ostream* os) { *os << i.name; }

class KillAtAnyStep : public InterruptedPaymentTest, public ::testing::WithParamInterface<Interruption> {};

// Each interruption is a case of its own: every step restarts the wallet
// and pays again, which on a busy machine adds up.
TEST_P(KillAtAnyStep, PaysTheDebtOnceAndCountsNoCoinAChatServerCanTake) {
  const Interruption& c = GetParam();
  uint32_t firstSn = 5000;
  bool beyondTheLastStep = false;
  for (int step = 1; !beyondTheLastStep; ++step) {
    SCOPED_TRACE("killed at write " + std::to_string(step));
    Reset(firstSn);
    firstSn += 10;
    ai_->SetTake(kServer, c.take);
    Fault(kServer, c.fault);
    {
      // From this write on nothing reaches the disk: the wallet died.
      std::atomic<int> writes = 0;
      files::FaultEnv env;
      env.SetRule([&](files::Op op, int, const fs::path&) { return Mutates(op) && ++writes >= step; });
      files::ScopedEnv scoped(env);
      (void)billing_->CheckBalance(kCtx, kServer);
      beyondTheLastStep = writes < step;
    }
    ExpectNoTakeableCoinCounted("after the kill");
    net_->ClearFaults();
    ai_->SetTake(kServer, Take::AtOnce);
    Restart();
    ASSERT_TRUE(billing_->Update(kCtx));
    ExpectNoTakeableCoinCounted("after the restart");
    EXPECT_TRUE(billing_->CheckBalance(kCtx, kServer));
    ExpectNoTakeableCoinCounted("after the prompt");
    EXPECT_EQ(CoinsTaken(), 1u);
    EXPECT_EQ(PaidUnits(), 10 * kUnitsPerCoin);
    EXPECT_EQ(BankUnits() + PaidUnits(), kHad);
    ASSERT_TRUE(billing_->Update(kCtx));
    EXPECT_EQ(billing_->Current().TotalTokensUsed, 0);
    ExpectTheLogBooksWhatLeft("once the debt is paid");
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Payments, KillAtAnyStep,
    ::testing::Values(Interruption{"taken_at_once_answered", Take::AtOnce, {}},
                      Interruption{"taken_at_once_answer_lost", Take::AtOnce, {.shortAnswer = 0}},
                      Interruption{"taken_a_moment_after_the_answer_answer_lost", Take::BeforeNextCheck,
                                   {.shortAnswer = 0}},
                      Interruption{"taken_after_the_first_check_answer_lost", Take::AfterFirstCheck,
                                   {.shortAnswer = 0}}),
    [](const ::testing::TestParamInfo<Interruption>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bd::billing
