// Exchanges whose answers never come: the servers apply a break or a join
// and the wallet hears nothing back. The coins of the exchange wait in
// "Limbo", and the next repair finishes the exchange: the whole value is
// in "Bank" under the numbers the servers hold, the coins given up are in
// "Sent", and the log books no adjustment.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "internal/config/config.h"
#include "internal/fix/fix.h"
#include "internal/join/joiner.h"
#include "internal/wallets/lock.h"
#include "internal/worker/worker.h"
#include "tests/kolva/commands/command_net.h"

namespace bd::fix {
namespace {

namespace fs = std::filesystem;
using kolva::testing::kCtx;

constexpr uint8_t kGroupChange = 9;
constexpr uint8_t kBreakCommand = 92;
constexpr uint8_t kJoinCommand = 93;
constexpr uint64_t kOneCoin = 100000000;

struct Case {
  const char* name;
  uint8_t command;  // the request the servers apply without answering
  uint8_t den;      // the coins the wallet holds
  int count;
  // The exchange, run on the wallet "W" loaded with its coins' contents.
  std::function<perror::Result<>(wallets::Wallet&)> run;
  size_t limbo;  // copies in "Limbo" after the exchange
  size_t sent;   // coins given up, in "Sent" after the repair
};

class ExchangeRecovery : public kolva::testing::CommandNet, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    CommandNet::SetUp();
    ASSERT_TRUE(wallets::CreateWallet(kCtx, "W", "", ""));
    // One second for an answer.
    config::DEFAULT_TIMEOUT_MULT = 10;
  }
  void TearDown() override {
    config::DEFAULT_TIMEOUT_MULT = 100;
    CommandNet::TearDown();
  }
  static size_t FilesIn(const char* folder) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(wallets::StoreRoot() / "W" / folder)) n += e.is_regular_file();
    return n;
  }
};

TEST_P(ExchangeRecovery, TheNextRepairFinishesAnExchangeWhoseAnswersNeverCame) {
  const Case& c = GetParam();
  // Authentic coins, as an import files them.
  auto coins = Coins(c.den, 0x900, c.count);
  for (auto& coin : coins) ASSERT_TRUE(coin.SetPownString(std::string(testnet::kServers, 'p')));
  {
    auto w = wallets::Load(kCtx, "W", false);
    ASSERT_TRUE(w);
    for (const auto& coin : coins) {
      Seed(coin);
      ASSERT_TRUE(w->SaveCoin(kCtx, coin, wallets::kBank));
    }
    const uint64_t value = brisel::GetTotalAmount(coins);
    ASSERT_TRUE(w->AppendNewTransaction(kCtx, value, "Deposit", "given", "test", coins, false));
  }
  const uint64_t value = brisel::GetTotalAmount(coins);
  for (int i = 0; i < testnet::kServers; ++i) {
    net_->SetFaults(i, {.unanswered = true, .onlyCommand = std::pair{kGroupChange, c.command}});
  }
  {
    const auto lock = wallets::LockWallet("W");
    auto w = wallets::Load(kCtx, "W", true);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->ReadAllCoinContents(kCtx));
    auto got = c.run(*w);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().Text().find("awaits limbo recovery"), std::string::npos) << got.error().Text();
  }
  // Every server applied it; nothing was given up in the wallet yet, and
  // every coin of the exchange has its copy in "Limbo".
  for (int i = 0; i < testnet::kServers; ++i) EXPECT_NE(Held(i, coins.front()), coins.front().Ans[i]) << i;
  EXPECT_EQ(FilesIn(wallets::kBank), static_cast<size_t>(c.count));
  EXPECT_EQ(FilesIn(wallets::kLimbo), c.limbo);
  EXPECT_EQ(FilesIn(wallets::kSent), 0u);

  net_->ClearFaults();
  {
    const auto lock = wallets::LockWallet("W");
    auto fixed = Fixer(nullptr).Fix(kCtx, "W");
    ASSERT_TRUE(fixed) << fixed.error().Text();
  }
  EXPECT_EQ(FilesIn(wallets::kLimbo), 0u);
  EXPECT_EQ(FilesIn(wallets::kSent), c.sent);
  EXPECT_EQ(FilesIn(wallets::kCounterfeit), 0u);
  auto w = wallets::Load(kCtx, "W", true);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Balance, value);
  // Every coin of "Bank" is known by every server under its file's numbers.
  auto bank = w->ReadCoinsInFolder(kCtx, wallets::kBank);
  ASSERT_TRUE(bank);
  EXPECT_EQ(brisel::GetTotalAmount(bank->Coins), value);
  for (const auto& coin : bank->Coins) {
    for (int i = 0; i < testnet::kServers; ++i) EXPECT_EQ(Held(i, coin), coin.Ans[i]) << coin.Sn << " at " << i;
  }
  ASSERT_TRUE(w->Transactions);
  for (const auto& t : *w->Transactions) {
    EXPECT_NE(t.Type, "Adjustment") << t.Message;
    if (t.Type == "RecoveredFromLimbo") EXPECT_EQ(t.Amount, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Exchanges, ExchangeRecovery,
    ::testing::Values(
        Case{"BreakOfOneCoin", kBreakCommand, 0, 1,
             [](wallets::Wallet& w) -> perror::Result<> {
               worker::Worker worker = worker::New(nullptr);
               auto picked = worker.GetCoinsToDealWith(kCtx, w, kOneCoin / 2);
               if (!picked) return perror::Fail(picked.error());
               return {};
             },
             11, 1},
        Case{"JoinOfTenSmallCoins", kJoinCommand, 254, 21,
             [](wallets::Wallet& w) -> perror::Result<> {
               join::Joiner joiner = join::New(nullptr, nullptr);
               joiner.Wallet = std::move(w);
               return joiner.CheckJoin(kCtx);
             },
             11, 10}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bd::fix
