#include <gtest/gtest.h>

#include <vector>

#include "internal/transfer/transfer.h"
#include "tests/kolva/commands/command_net.h"

namespace bd::transfer {
namespace {

using kolva::testing::kCtx;

constexpr uint64_t kWholeCoin = 100000000;

class TransferBreakTest : public kolva::testing::CommandNet {
 protected:
  void SetUp() override {
    CommandNet::SetUp();
    ASSERT_TRUE(wallets::CreateWallet(kCtx, "W", "", ""));
    ASSERT_TRUE(wallets::CreateWallet(kCtx, "D", "", ""));
  }
  static wallets::Wallet Loaded(const std::string& name) { return wallets::Load(kCtx, name, true).value(); }
};

TEST_F(TransferBreakTest, ATransferPastABreakKeptForTheRecoveryCompletesWithWhatAwaits) {
  // Two coins of 1 for 0.5: the first break is taken by thirteen servers
  // only and awaits the limbo recovery, the second one makes the change.
  auto w = wallets::Load(kCtx, "W", false);
  ASSERT_TRUE(w);
  for (const auto& c : Coins(0, 0x300, 2)) {
    Seed(c);
    ASSERT_TRUE(w->SaveCoin(kCtx, c, wallets::kBank));
  }
  TakeFirstBreakAt(13);

  wallets::Wallet src = Loaded("W");
  wallets::Wallet dst = Loaded("D");
  auto got = New(nullptr).Run(kCtx, src, dst, kWholeCoin / 2, "rent");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Amount, kWholeCoin / 2);
  EXPECT_EQ(got->TotalAwaiting, kWholeCoin);
  EXPECT_EQ(got->Json().dump(), "{\"amount\":50000000,\"total_awaiting_recovery\":100000000}");
  EXPECT_EQ(Loaded("D").Balance, kWholeCoin / 2);
  // The move is booked under its receipt in both wallets.
  const wallets::Wallet after = Loaded("W");
  ASSERT_TRUE(after.Transactions && !after.Transactions->empty());
  EXPECT_EQ(after.Transactions->back().Type, "Transfer.Out");
  EXPECT_EQ(after.Transactions->back().Amount, kWholeCoin / 2);
}

}  // namespace
}  // namespace bd::transfer
