/*
 * Tests what a wallet learns from its folders without opening coin files: balances, per-folder
 * statistics, the index by denomination, the cached encryption coin and the JSON form. Most tests
 * put empty files with coin names into folders of the fixture's wallet, load it again by name and
 * compare the totals. Amounts are integers in which one whole coin is 100000000 units, with a
 * floating-point twin beside them. Bank and Fracked make up the balance, while Limbo joins it only
 * through LoadLimbo.
 */
#include "tests/support/fault_env.h"
#include "tests/wallets/wallet_fixture.h"

namespace bd::wallets::testing {
namespace {

class ContentsTest : public WalletTest {
 protected:
  // An empty file under a name: the index never opens a file.
  void Name(const std::string& folder, const std::string& name) { Write(w_.Root() / folder / name, ""); }
  // The pown letters are part of the name, so the same coin with other letters lies under another
  // file name.
  std::string CoinName(uint8_t den, uint32_t sn, const std::string& pown = kPass25) {
    return brisel::NewFromData(6, den, sn, pown).GetIntName();
  }
};

TEST_F(ContentsTest, BalanceComesFromFileNames) {
  Name("Bank", CoinName(0, 100));
  Name("Fracked", CoinName(0, 101));
  Wallet w = Load({}, "W", true).value();
  EXPECT_EQ(w.Balance, 200000000u);
  EXPECT_DOUBLE_EQ(w.BalanceFloat, 2.0);
  EXPECT_EQ(w.Denominations.size(), 15u);
  // Fifteen denominations are present even when empty. Code 0 is the whole coin, and its two files
  // give 2 x 100000000 units.
  EXPECT_EQ(w.Denominations[0], 2);
  EXPECT_EQ(w.CoinsByDenomination.size(), 15u);
  ASSERT_EQ(w.CoinsByDenomination[0].size(), 2u);
  EXPECT_EQ(w.CoinsByDenomination[0][0].Folder, "Bank");
  EXPECT_EQ(w.CoinsByDenomination[0][1].Folder, "Fracked");
  EXPECT_EQ(w.CoinsByDenomination[0][1].OrigFilename, CoinName(0, 101));
  EXPECT_EQ(w.Json()["amount_stats"].dump(), R"({"Bank":1.0,"Fracked":1.0,"Limbo":0.0})");
}

TEST_F(ContentsTest, TotalsAreTheBalancesWithoutAnIndex) {
  Name("Bank", CoinName(0, 100));
  Name("Bank", CoinName(3, 7));
  Name("Fracked", CoinName(254, 101));
  Name("Limbo", CoinName(1, 5, std::string(25, 'u')));
  Wallet indexed = Load({}, "W", false).value();
  // UpdateBalance builds the index as well, while UpdateTotals only sums. The two must agree in
  // everything but CoinsByDenomination, which is why the JSON is compared as text too.
  ASSERT_TRUE(indexed.UpdateBalance({}));
  Wallet totals = Load({}, "W", false).value();
  ASSERT_TRUE(totals.UpdateTotals({}));
  EXPECT_EQ(totals.Balance, indexed.Balance);
  // One coin of 1, one of 1000 and one of 0.01. The 10 in Limbo is missing from the sum, though it
  // shows in AmountStats.
  EXPECT_EQ(totals.Balance, 100000000u + 100000000000u + 1000000u);
  EXPECT_DOUBLE_EQ(totals.BalanceFloat, indexed.BalanceFloat);
  EXPECT_EQ(totals.Denominations, indexed.Denominations);
  EXPECT_EQ(totals.AmountStats, indexed.AmountStats);
  EXPECT_EQ(totals.Json().dump(), indexed.Json().dump());
  for (const auto& [code, coins] : totals.CoinsByDenomination) EXPECT_TRUE(coins.empty()) << int(code);
}

TEST_F(ContentsTest, LimboCountsInTheStatisticsUntilLoadLimbo) {
  Name("Bank", CoinName(254, 1));
  Name("Limbo", CoinName(0, 2, std::string(25, 'u')));
  Wallet w = Load({}, "W", true).value();
  EXPECT_EQ(w.Balance, 1000000u);
  EXPECT_EQ(w.AmountStats["Limbo"], 100000000u);
  EXPECT_TRUE(w.CoinsByDenomination[0].empty());
  ASSERT_TRUE(w.LoadLimbo({}));
  // The 0.01 from Bank plus the whole coin from Limbo: 1000000 + 100000000.
  EXPECT_EQ(w.Balance, 101000000u);
  // Read a second time, "Limbo" still holds one coin's worth.
  EXPECT_EQ(w.AmountStats["Limbo"], 100000000u);
  EXPECT_DOUBLE_EQ(w.AmountStatsFloat["Limbo"], 1.0);
  EXPECT_EQ(w.Denominations[0], 1);
  ASSERT_EQ(w.CoinsByDenomination[0].size(), 1u);
  EXPECT_EQ(w.CoinsByDenomination[0][0].GetGradeStatus(), config::COIN_STATUS_LIMBO);
}

TEST_F(ContentsTest, NamesThatAreNoCoinNamesAreSkipped) {
  // A coin name has exactly nine fields split by dots, and an empty group still counts as one: 1,
  // 00_000_000, BTC, the letters, 5, extra, 0, nothing, bin. Each name below breaks one part of
  // that form.
  const std::string tail = "." + kPass25 + ".5.extra.0..bin";
  for (const std::string& skipped :
       {std::string("1.00_000_000.BTC.") + kPass25 + ".5.extra.0.bin",             // eight fields
        std::string("1.00_000_000.BTC.") + kPass25 + ".5.extra.0..bin.x",          // ten fields
        "1.00_000_000.ETH" + tail, "2.00_000_000.BTC" + tail,                      // field 2, whole part
        std::string("1.00_000_000.BTC.") + kPass25 + ".5x.extra.0..bin",          // serial with a letter
        std::string("1.00_000_000.BTC.") + std::string(24, 'p') + ".5.extra.0..bin",  // 24 letters
        std::string("transactions.csv")}) {
    Name("Bank", skipped);
  }
  Name("Bank", CoinName(1, 7));
  fs::create_directory(w_.Root() / "Bank" / CoinName(0, 8));  // a folder under a coin name counts as one
  Wallet w = Load({}, "W", true).value();
  // 10 from the file and 1 from the folder, in units of 100000000. The skipped names add nothing
  // and cause no error.
  EXPECT_EQ(w.Balance, 1100000000u);
  EXPECT_EQ(w.Denominations[1], 1);
  EXPECT_EQ(w.Denominations[0], 1);
}

TEST_F(ContentsTest, IndexKeepsBankBeforeFrackedInNameOrderAndReadsPriceAndGroup) {
  Name("Fracked", CoinName(0, 1));
  Name("Bank", CoinName(0, 30));
  Name("Bank", CoinName(0, 200));
  Name("Bank", "1.00_000_000.BTC." + kPass25 + ".9.extra.x.grp.bin");
  Wallet w = Load({}, "W", true).value();
  std::vector<uint32_t> sns;
  // Serial 1 comes last although it is the smallest, because Fracked is read after Bank.
  for (const auto& c : w.CoinsByDenomination[0]) sns.push_back(c.Sn);
  // Name order is byte order: "200" before "30" before "9".
  EXPECT_EQ(sns, (std::vector<uint32_t>{200, 30, 9, 1}));
  EXPECT_EQ(w.CoinsByDenomination[0][2].GroupName, "grp");
  // A price field that is no number gives 0 and does not cost the coin its place in the index.
  EXPECT_EQ(w.CoinsByDenomination[0][2].Price, 0);
}

TEST_F(ContentsTest, IndexingErrors) {
  // The folder must be empty for this to work, as fs::remove does not delete a directory that has
  // contents.
  fs::remove(w_.Root() / "Fracked");
  Wallet w = w_;
  auto r = w.UpdateBalance({});
  ASSERT_FALSE(r);
  EXPECT_EQ(Code(r.error()), perror::ERROR_DIRECTORY_NOT_EXIST);
  EXPECT_EQ(Message(r.error()), "Directory " + (w.Root() / "Fracked").string() + " not found");

  // The folder is put back so that the next update gets as far as Limbo. A folder that exists but
  // cannot be listed has its own error code, apart from a missing one.
  fs::create_directory(w_.Root() / "Fracked");
  files::FaultEnv fault;
  fault.FailPath(files::Op::List, "Limbo");
  files::ScopedEnv guard(fault);
  r = w.UpdateBalance({});
  ASSERT_FALSE(r);
  EXPECT_EQ(Code(r.error()), perror::ERROR_FS_DRIVER_FAILED_TO_READ_FOLDER);
  EXPECT_TRUE(Message(r.error()).starts_with("Failed to read folder " + (w.Root() / "Limbo").string() + ": "));
}

TEST_F(ContentsTest, EncryptionCacheNeverFails) {
  // The text is code:serial. A code outside the known ones (7) or the wrong number of fields
  // clears both values, but a code that is not a number clears only itself, so abc:9 keeps serial
  // 9. 504 is 256 + 248, hence 248.
  const std::vector<std::pair<std::string, std::pair<int, uint32_t>>> table{
      {"250:77", {250, 77}}, {"0:5", {0, 5}},     {"6:4294967295", {6, 4294967295u}},
      {"7:5", {0, 0}},       {"abc", {0, 0}},     {"1:2:3", {0, 0}},
      {"abc:9", {0, 9}},     {"504:1", {248, 1}},  // the low 8 bits of the code
  };
  for (const auto& [text, want] : table) {
    Write(w_.Root() / ".encryption", text);
    auto got = w_.GetCachedEncryption({});
    EXPECT_EQ(got.Denomination, want.first) << text;
    EXPECT_EQ(got.Sn, want.second) << text;
    // Loading the wallet goes through the same leniency, so a damaged cache must not keep a wallet
    // from opening.
    auto w = Load({}, "W", false);
    ASSERT_TRUE(w) << text;
    ASSERT_TRUE(w->EncryptionCoin);
    EXPECT_EQ(w->EncryptionCoin->Denomination, want.first);
    EXPECT_EQ(w->EncryptionCoin->Sn, want.second);
  }
  fs::remove(w_.Root() / ".encryption");
  EXPECT_EQ(w_.GetCachedEncryption({}).Sn, 0u);
  EXPECT_TRUE(Load({}, "W", true));
}

TEST_F(ContentsTest, EncryptionCacheIsWrittenWhole) {
  ASSERT_TRUE(w_.SaveCachedEncryption({}, 250, 123456));
  // The second text is shorter than the first. Written over the old bytes in place it would read
  // 2:7:123456, which is no valid cache.
  ASSERT_TRUE(w_.SaveCachedEncryption({}, 2, 7));
  EXPECT_EQ(Read(w_.Root() / ".encryption"), "2:7");
  EXPECT_EQ(Mode(w_.Root() / ".encryption"), 0600u);
  EXPECT_EQ(w_.GetCachedEncryption({}).Denomination, 2);
}

TEST_F(ContentsTest, WhatThePacketLayerNeedsFromDefault) {
  // The encryption coin is looked up in the index of "Default" and read.
  Wallet def = Load({}, kDefaultWallet, false).value();
  ASSERT_TRUE(def.UpdateBalance({}));
  EXPECT_EQ(def.Balance, 0u);
  Brisel coin = Coin(250, 77);
  ASSERT_TRUE(def.SaveCoin({}, coin, kBank));
  ASSERT_TRUE(def.SaveCachedEncryption({}, 250, 77));
  // Loaded anew, so that the index and the cached coin come from what is on disk and not from the
  // object that saved them.
  def = Load({}, kDefaultWallet, false).value();
  ASSERT_TRUE(def.UpdateBalance({}));
  const auto cached = def.GetCachedEncryption({});
  const auto& list = def.CoinsByDenomination[cached.Denomination];
  ASSERT_EQ(list.size(), 1u);
  // An index entry knows only what the file name tells. The coin is rebuilt from those fields and
  // its folder, and ReadCoin then fills in the numbers.
  Brisel enc = brisel::NewFromData(list[0].CoinID, list[0].Denomination, list[0].Sn, list[0].PownString);
  enc.Folder = list[0].Folder;
  ASSERT_TRUE(def.ReadCoin({}, enc));
  EXPECT_EQ(enc.Ans, coin.Ans);
}

TEST_F(ContentsTest, JsonOfAWallet) {
  Name("Bank", CoinName(0, 100));
  Wallet shallow = Load({}, "W", false).value();
  EXPECT_TRUE(shallow.Json()["transactions"].is_null());
  Wallet w = Load({}, "W", true).value();
  w.PasswordHash = "$pbkdf2-sha256$i=1$x$y";
  const auto j = w.Json();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // The keys are compared as a list because their order is part of the output.
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "email", "password_hash", "balance", "denominations",
                                            "transactions", "amount_stats", "encryption_coin"}));
  // The hash was set just above, yet the JSON shows an empty string: it does not leave the wallet
  // this way.
  EXPECT_EQ(j["password_hash"], "");
  EXPECT_EQ(j["balance"], 1.0);
  EXPECT_EQ(j["denominations"]["0"], 1);
  EXPECT_EQ(j["denominations"]["248"], 0);
  EXPECT_EQ(j["denominations"].size(), 15u);
  ASSERT_EQ(j["transactions"].size(), 1u);  // the adjustment to the balance
  EXPECT_TRUE(j["transactions"][0]["details"].is_null());
  EXPECT_EQ(j["encryption_coin"]["sn"], 0);
}

}  // namespace
}  // namespace bd::wallets::testing
