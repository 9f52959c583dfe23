// What a crash leaves of coin files on their way to their names, and the
// sweep that finishes or removes it.
#include "internal/wallets/leftovers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/files/files.h"
#include "internal/wallets/lock.h"
#include "tests/support/fault_env.h"
#include "tests/wallets/wallet_fixture.h"

namespace bd::wallets::testing {
namespace {

class LeftoversTest : public WalletTest {
 protected:
  fs::path In(const std::string& folder, const Brisel& c) const { return w_.CoinPath(c, folder); }
  static std::string Bytes(const brisel::Bytes& b) { return {b.begin(), b.end()}; }
  static std::string Whole(const Brisel& c, bool withPans) { return Bytes(withPans ? c.GetDataWithPans() : c.GetData()); }
  // The name a crash leaves for a file written for `target`.
  static std::string TemporaryFor(const std::string& target, const std::string& tail = "Ab12Cd") {
    return "." + target + ".tmp-" + tail;
  }
  // Leaves a temporary file for the coin's file in a folder, as a crash
  // between its write and its rename does.
  fs::path Leave(const char* folder, const Brisel& c, const std::string& content, const std::string& tail = "Ab12Cd") {
    const fs::path p = w_.Root() / folder / TemporaryFor(c.GetIntName(), tail);
    Write(p, content);
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
    return p;
  }
  // Every temporary file in the wallet's folders.
  std::vector<std::string> Temporaries() const {
    std::vector<std::string> out;
    for (const char* f : kCoinFolders) {
      for (const auto& n : Files(f)) {
        if (files::IsTemporaryName(n)) out.push_back(std::string(f) + "/" + n);
      }
    }
    return out;
  }
};

TEST_F(LeftoversTest, WholeFilesAreFinishedTornOnesAndCopiesOfHeldCoinsRemoved) {
  const Brisel bank = Coin(0, 1), torn = Coin(0, 2), suspect = Coin(0, 3), cut = Coin(0, 4), limbo = Coin(1, 5),
               empty = Coin(1, 6), filing = Coin(0, 7), rewrite = Coin(0, 8), counterfeit = Coin(0, 9),
               sent = Coin(2, 10), other = Coin(0, 11), twice = Coin(3, 12);
  const std::string fracked25 = std::string(24, 'p') + "f";
  struct Case {
    const char* what;
    const char* folder;
    Brisel coin;
    std::string content;
    bool finished;
  };
  const Case cases[] = {
      {"whole in Bank, the only copy", kBank, bank, Whole(bank, false), true},
      {"torn in Bank", kBank, torn, Whole(torn, false).substr(0, 200), false},
      {"whole in Suspect, with proposals", kSuspect, suspect, Whole(suspect, true), true},
      // Cut where a file without proposals ends: it would read as a coin,
      // its proposals lost.
      {"cut at 439 bytes in Suspect", kSuspect, cut, Whole(cut, true).substr(0, 439), false},
      {"whole in Limbo", kLimbo, limbo, Whole(limbo, true), true},
      {"empty in Limbo", kLimbo, empty, "", false},
      // The import's filing: the coin's file in "Suspect" is still there.
      {"whole in Bank, the coin still in Suspect", kBank, filing, Whole(filing, false), false},
      // A rewrite in place: the old file holds the coin under the same name.
      {"whole in Bank over a file of its name", kBank, rewrite, Whole(rewrite, false), false},
      {"whole in Counterfeit, the coin still in Bank", kCounterfeit, counterfeit, Whole(counterfeit, false), false},
      {"whole in Sent, the only copy", kSent, sent, Whole(sent, false), true},
      {"a file of another coin", kBank, other, Whole(Coin(0, 99), false), false},
      {"the first of two copies", kBank, twice, Whole(twice, false), true},
      {"the second of two copies", kFracked, Coin(3, 12, fracked25), Whole(twice, false), false},
  };
  ASSERT_TRUE(w_.SaveCoinWithPans({}, filing, kSuspect));
  ASSERT_TRUE(w_.SaveCoin({}, rewrite, kBank));
  const std::string oldRewrite = Read(In(kBank, rewrite));
  ASSERT_TRUE(w_.SaveCoin({}, Coin(0, 9, fracked25), kBank));
  for (const auto& c : cases) Leave(c.folder, c.coin, c.content);
  // What a copy into "Imported" left: no coin file at all.
  Write(w_.Root() / kImported / TemporaryFor("1700000000.gift.stack"), Whole(bank, false));

  auto swept = SweepLeftovers({}, w_);
  ASSERT_TRUE(swept) << swept.error().Text();
  EXPECT_EQ(swept->Finished, 5u);
  EXPECT_EQ(swept->Removed, 9u);
  EXPECT_EQ(Temporaries(), std::vector<std::string>{});
  EXPECT_EQ(Files(kTrash), std::vector<std::string>{}) << "nothing is set aside as a coin";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path named = In(c.folder, c.coin);
    if (c.finished) {
      ASSERT_TRUE(fs::exists(named));
      EXPECT_EQ(Read(named), c.content);
    }
  }
  EXPECT_FALSE(fs::exists(In(kBank, torn)));
  EXPECT_FALSE(fs::exists(In(kSuspect, cut)));
  EXPECT_FALSE(fs::exists(In(kLimbo, empty)));
  EXPECT_FALSE(fs::exists(In(kBank, filing)));
  EXPECT_TRUE(fs::exists(In(kSuspect, filing)));
  EXPECT_EQ(Read(In(kBank, rewrite)), oldRewrite);
  EXPECT_FALSE(fs::exists(In(kCounterfeit, counterfeit)));
  EXPECT_FALSE(fs::exists(In(kBank, other)));
  EXPECT_FALSE(fs::exists(In(kFracked, Coin(3, 12, fracked25))));
  EXPECT_EQ(Files(kImported), std::vector<std::string>{});

  // The finished coins count and read as the wallet's own.
  Wallet w = w_;
  ASSERT_TRUE(w.UpdateBalance({}));
  EXPECT_EQ(w.AmountStats[kBank], bank.GetValue() + rewrite.GetValue() + Coin(0, 9).GetValue() + twice.GetValue());
  auto inSuspect = w_.ReadCoinsInFolder({}, kSuspect);
  ASSERT_TRUE(inSuspect);
  ASSERT_EQ(inSuspect->Coins.size(), 2u);
  const auto found = std::find_if(inSuspect->Coins.begin(), inSuspect->Coins.end(),
                                  [&](const Brisel& b) { return b.Sn == suspect.Sn; });
  ASSERT_NE(found, inSuspect->Coins.end());
  EXPECT_EQ(found->Pans, suspect.Pans);

  auto again = SweepLeftovers({}, w_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Finished + again->Removed, 0u);
}

TEST_F(LeftoversTest, TheFirstLockOfAWalletSweepsIt) {
  const Brisel c = Coin(0, 1);
  Leave(kSuspect, c, Whole(c, true));
  { const auto lock = LockWallet("W"); }
  EXPECT_EQ(Files(kSuspect), std::vector<std::string>{c.GetIntName()});
  // The next leftover run finds the coin rather than setting its file aside.
  auto inSuspect = w_.ReadCoinsInFolder({}, kSuspect);
  ASSERT_TRUE(inSuspect);
  ASSERT_EQ(inSuspect->Coins.size(), 1u);
  EXPECT_EQ(inSuspect->Coins[0].Ans, c.Ans);
}

TEST_F(LeftoversTest, ASweepThatFailedIsTriedAgainAtTheNextLock) {
  const Brisel whole = Coin(0, 1), torn = Coin(0, 2);
  Leave(kBank, whole, Whole(whole, false));
  const fs::path tornAt = Leave(kBank, torn, "half", "Zz99Yy");
  {
    files::FaultEnv fault;
    fault.FailPath(files::Op::Remove, "Zz99Yy");
    files::ScopedEnv guard(fault);
    ASSERT_TRUE(TryLockWallet("W", std::chrono::milliseconds::zero()));
  }
  EXPECT_TRUE(fs::exists(In(kBank, whole))) << "the other files are handled";
  EXPECT_TRUE(fs::exists(tornAt));
  { const auto lock = LockWallets("W", "Other"); }
  EXPECT_FALSE(fs::exists(tornAt));
  EXPECT_EQ(Temporaries(), std::vector<std::string>{});
}

TEST_F(LeftoversTest, EmptyingAFolderSetsNoTemporaryFileAsideAsACoin) {
  const Brisel c = Coin(0, 1);
  ASSERT_TRUE(w_.SaveCoinWithPans({}, Coin(0, 2), kSuspect));
  const fs::path left = Leave(kSuspect, c, Whole(c, true));
  ASSERT_TRUE(w_.EmptyFolder({}, kSuspect));
  EXPECT_EQ(Files(kTrash).size(), 1u);
  EXPECT_TRUE(fs::exists(left));
}

}  // namespace
}  // namespace bd::wallets::testing
