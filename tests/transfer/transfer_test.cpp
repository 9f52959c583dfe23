/*
 * Runs transfers between the wallets W and D and checks both sides: coin files, balances, log
 * entries and receipts. Move loads the two wallets, runs the transfer and drops them; the tests
 * then load them again, so they judge what was stored and not what an object in memory still
 * holds. One test follows a transfer that succeeds and a second one back, the other a row of
 * refusals that must leave both wallets as they were.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/transfer/transfer.h"
#include "tests/wallets/wallet_fixture.h"

namespace bd::transfer {
namespace {

// The units in a coin of 1. In these tests Coin(0, ...) is worth 1, Coin(1, ...) is worth 10 and
// Coin(255, ...) a tenth.
constexpr uint64_t kCoin = 100000000;

class TransferTest : public wallets::testing::WalletTest {
 protected:
  void SetUp() override {
    WalletTest::SetUp();
    ASSERT_TRUE(wallets::CreateWallet({}, "D", "", ""));
  }
  static wallets::Wallet Loaded(const std::string& name) { return wallets::Load({}, name, true).value(); }
  // Source and destination are loaded as two objects even when the names are equal, so the refusal
  // of the same wallet can't rest on comparing addresses.
  perror::Result<TransferResult> Move(const std::string& from, const std::string& to, uint64_t amount) {
    wallets::Wallet src = Loaded(from);
    wallets::Wallet dst = Loaded(to);
    return New(nullptr).Run({}, src, dst, amount, "rent");
  }
  static std::vector<std::string> FilesOf(const std::string& wallet, const char* folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(wallets::StoreRoot() / wallet / folder)) {
      out.push_back(e.path().filename().string());
    }
    // A directory iterator gives no fixed order, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(TransferTest, CoinsMoveIntoTheSameFoldersUnderOneReceipt) {
  const auto bank = Stored(Coin(0, 1), wallets::kBank);
  const auto fracked = Stored(Coin(255, 2, std::string(20, 'p') + "eeeee"), wallets::kFracked);
  Stored(Coin(1, 3), wallets::kBank);  // stays

  // 1.1 is exactly the coin of 1 plus the tenth, so no coin has to be broken and the 10 stays in
  // W.
  auto got = Move("W", "D", kCoin + kCoin / 10);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Amount, kCoin + kCoin / 10);
  EXPECT_EQ(got->Json().dump(), "{\"amount\":110000000,\"total_awaiting_recovery\":0}");
  EXPECT_EQ(FilesOf("D", wallets::kBank), std::vector<std::string>{bank.GetIntName()});
  EXPECT_EQ(FilesOf("D", wallets::kFracked), std::vector<std::string>{fracked.GetIntName()});
  EXPECT_EQ(Files(wallets::kBank).size(), 1u);
  EXPECT_TRUE(Files(wallets::kFracked).empty());

  wallets::Wallet src = Loaded("W");
  wallets::Wallet dst = Loaded("D");
  EXPECT_EQ(src.Balance, 10 * kCoin);
  EXPECT_EQ(dst.Balance, kCoin + kCoin / 10);
  // These refer into src and dst, which must stay alive while the entries are read.
  const auto& out = src.Transactions->back();
  const auto& in = dst.Transactions->back();
  EXPECT_EQ(out.Type, "Transfer.Out");
  EXPECT_TRUE(out.Negative);
  EXPECT_EQ(out.From, "D");
  EXPECT_EQ(in.Type, "Transfer.In");
  EXPECT_FALSE(in.Negative);
  EXPECT_EQ(in.From, "W");
  EXPECT_EQ(out.ReceiptID, in.ReceiptID);
  EXPECT_EQ(out.Message, "rent");
  EXPECT_EQ(out.Amount, kCoin + kCoin / 10);
  // Each wallet keeps its own receipt under the shared ID, and both list the two coins.
  const auto outReceipt = src.GetReceipt({}, out.ReceiptID);
  const auto inReceipt = dst.GetReceipt({}, in.ReceiptID);
  ASSERT_TRUE(outReceipt && inReceipt);
  ASSERT_EQ(outReceipt->TransactionDetails.size(), 2u);
  EXPECT_EQ(outReceipt->TransactionDetails[0].Result, "Fracked");
  EXPECT_EQ(outReceipt->TransactionDetails[1].Result, "Authentic");
  EXPECT_EQ(inReceipt->TransactionDetails.size(), 2u);

  // And back again.
  auto back = Move("D", "W", kCoin);
  ASSERT_TRUE(back) << back.error().Text();
  // W held 10 and gets 1 back; the tenth stays in D.
  EXPECT_EQ(Loaded("W").Balance, 11 * kCoin);
}

TEST_F(TransferTest, RefusalsMoveNothing) {
  const auto coin = Stored(Coin(0, 1), wallets::kBank);
  struct Case {
    const char* name;
    std::string to;
    uint64_t amount;
    int64_t code;
    std::string message;
  };
  // W holds a single coin of 1, so twice that can't be paid.
  const Case cases[] = {
      {"more than the balance", "D", 2 * kCoin, perror::ERROR_NOT_ENOUGH_COINS, "Not enough Brisels"},
      {"the same wallet", "W", kCoin, perror::ERROR_VALIDATE, "The source and destination wallets must differ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Move("W", c.to, c.amount);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().AsCoded().Code, c.code);
    EXPECT_EQ(got.error().AsCoded().Message, c.message);
  }

  // The destination holds a file of the coin's name already.
  auto d = wallets::Load({}, "D", false).value();
  // The coin lies in Bank in W but in Fracked in D: a file of the same name clashes even when it
  // is in another folder of the destination.
  ASSERT_TRUE(d.SaveCoin({}, coin, wallets::kFracked));
  auto clash = Move("W", "D", kCoin);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().AsCoded().Code, perror::ERROR_FAILED_TO_MOVE_COINS);
  EXPECT_NE(clash.error().Text().find("already exists in wallet"), std::string::npos);

  // After three refusals the coin is still in W's Bank and none has reached D's.
  EXPECT_EQ(Files(wallets::kBank), std::vector<std::string>{coin.GetIntName()});
  EXPECT_TRUE(FilesOf("D", wallets::kBank).empty());
  // Only the log's own reconciliation of the stored coin, no transfer.
  const wallets::Wallet src = Loaded("W");
  const wallets::Wallet dst = Loaded("D");
  for (const auto& t : *src.Transactions) EXPECT_NE(t.Type, "Transfer.Out");
  for (const auto& t : *dst.Transactions) EXPECT_NE(t.Type, "Transfer.In");
}

}  // namespace
}  // namespace bd::transfer
