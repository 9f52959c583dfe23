// Refiling graded coins one at a time, and writing back the numbers the
// servers changed.
#include "internal/wallets/lock.h"
#include "internal/wallets/refile.h"
#include "tests/wallets/wallet_fixture.h"

namespace bd::wallets::testing {
namespace {

// 13 passes and 12 silent servers: in limbo.
const std::string kLimboPown = std::string(13, 'p') + std::string(12, 'n');
// 24 passes and a fail at server 3: fracked.
const std::string kFrackedPown = "pppfppppppppppppppppppppp";

// The coin a file of the wallet holds, read whole.
Brisel OnDisk(const Wallet& w, const Brisel& named, const std::string& folder) {
  Brisel c = named;
  c.Folder = folder;
  c.OrigFilename = named.GetIntName();
  EXPECT_TRUE(w.ReadCoin({}, c)) << folder << "/" << c.OrigFilename;
  return c;
}

using Refile = WalletTest;

TEST_F(Refile, ACoinWhoseNumbersChangedIsWrittenBackWhateverItsGrade) {
  struct Case {
    const char* name;
    std::string folder;     // where its file lies
    std::string pownBefore;  // its name's letters
    std::string pownAfter;   // its statuses after the servers answered
    bool keepLimbo;
    std::string expectedFolder;
  };
  const Case cases[] = {
      // A repair that changed a number at one server but left too few
      // passes: the coin goes into "Limbo", proposals and all.
      {"fracked turned limbo", kFracked, kFrackedPown, std::string(4, 'p') + std::string(21, 'n'), true, kLimbo},
      // A find that adopted proposals without changing a letter: the file
      // under the same name is replaced.
      {"limbo with the same letters", kLimbo, kLimboPown, kLimboPown, false, kLimbo},
      {"fracked fixed", kFracked, kFrackedPown, kPass25, true, kBank},
  };
  uint32_t sn = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Brisel coin = Stored(Coin(1, ++sn, c.pownBefore), c.folder, c.folder == kLimbo);
    const brisel::NumberList before = coin.Ans;
    ASSERT_TRUE(coin.SetPownString(c.pownAfter));
    coin.Grade();
    coin.SetAn(3, coin.Pans[3]);
    FileOne({}, w_, coin, c.keepLimbo, &before);

    Brisel named = coin;
    const Brisel got = OnDisk(w_, named, c.expectedFolder);
    EXPECT_EQ(got.Ans[3], coin.Pans[3]);
    EXPECT_EQ(got.Ans[4], before[4]);
    if (c.expectedFolder == kLimbo) {
      EXPECT_EQ(got.Pans, coin.Pans);
    }
    // Never in two places, never with the old numbers.
    size_t files = 0;
    for (const char* f : {kBank, kFracked, kLimbo}) {
      for (const auto& name : Files(f)) files += name.find("." + std::to_string(sn) + ".") != std::string::npos;
    }
    EXPECT_EQ(files, 1u);
  }
}

TEST_F(Refile, ACoinWithUnchangedNumbersFollowsItsGradeOrStays) {
  // Limbo-bound with keepLimbo: stays where it is, file untouched.
  Brisel kept = Stored(Coin(1, 200, kPass25), kBank);
  const std::string bytes = Read(w_.Root() / kBank / kept.GetIntName());
  ASSERT_TRUE(kept.SetPownString(kLimboPown));
  kept.Grade();
  FileOne({}, w_, kept, true);
  EXPECT_EQ(Files(kBank), std::vector<std::string>{kept.OrigFilename});
  EXPECT_EQ(Read(w_.Root() / kBank / kept.OrigFilename), bytes);

  // Same name in its own folder: nothing to move, nothing written.
  Brisel same = Stored(Coin(1, 201, kPass25), kBank);
  const brisel::NumberList numbers = same.Ans;
  same.Grade();
  FileOne({}, w_, same, true, &numbers);
  EXPECT_EQ(Files(kBank).size(), 2u);

  // Detected fracked: moves to "Fracked".
  Brisel fracked = Stored(Coin(1, 202, kPass25), kBank);
  ASSERT_TRUE(fracked.SetPownString(kFrackedPown));
  fracked.Grade();
  std::vector<Brisel> batch{fracked};
  FileEach({}, w_, batch, true);
  EXPECT_EQ(Files(kFracked), std::vector<std::string>{fracked.GetIntName()});
  EXPECT_EQ(Files(kBank).size(), 2u);
}

TEST_F(Refile, NumbersOfKeysEachCoin) {
  const std::vector<Brisel> coins{Coin(1, 300), Coin(2, 300)};
  const HeldNumbers held = NumbersOf(coins);
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held.at({2, 300}), coins[1].Ans);
}

TEST_F(Refile, RequireLockedAsksForThisThreadsLock) {
  auto refused = RequireLocked({}, "W", "the test");
  ASSERT_FALSE(refused);
  EXPECT_EQ(Code(refused.error()), perror::ERROR_INTERNAL);
  EXPECT_EQ(Message(refused.error()), "The wallet is not locked for the test");
  const auto lock = LockWallet("W");
  EXPECT_TRUE(RequireLocked({}, "W", "the test"));
}

}  // namespace
}  // namespace bd::wallets::testing
