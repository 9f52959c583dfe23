/*
 * Tests the operations that change where a file lies: importing one from outside, the
 * copy-then-remove of MoveFile, emptying a folder into "Trash", and moving coins between two
 * wallets. The tests put files on disk through the fixture, call the wallet w_, and judge the
 * outcome by the error and by which files exist with which bytes. Failing disk operations come
 * from a FaultEnv, which takes effect once a ScopedEnv is built on it and until that guard's scope
 * ends. The common rule under test is that a failed or refused move may leave a file in two
 * places, but never in none, and never overwrites another.
 */
#include <chrono>
#include <thread>

#include "tests/support/fault_env.h"
#include "tests/wallets/wallet_fixture.h"

namespace bd::wallets::testing {
namespace {

class MovesTest : public WalletTest {
 protected:
  // Whole seconds since the epoch, the unit of the time stamps that the wallet puts in front of
  // file names.
  static int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  // Makes a source file that lies in no wallet but still under root_, so TearDown removes it with
  // everything else.
  fs::path Outside(const std::string& name, const std::string& content) {
    fs::create_directories(root_ / "Downloads");
    Write(root_ / "Downloads" / name, content);
    return root_ / "Downloads" / name;
  }
  // A second wallet as destination. Call it once per test: CreateWallet refuses a name that
  // exists.
  Wallet Other() {
    EXPECT_TRUE(CreateWallet({}, "Other", "", ""));
    return Load({}, "Other", false).value();
  }
};

TEST_F(MovesTest, PutInImportedMovesTheSourceUnderATimeStamp) {
  const auto src = Outside("coins.stack", "stack bytes");
  // The second may change during the call, so the stamp is checked against a range taken before
  // and after it, not against one value.
  const int64_t before = Now();
  ASSERT_TRUE(w_.PutInImported({}, src));
  const int64_t after = Now();
  EXPECT_FALSE(fs::exists(src));
  const auto files = Files(kImported);
  ASSERT_EQ(files.size(), 1u);
  // stoll stops at the first character that is no digit: "1700000000.coins.stack" gives
  // 1700000000. The comparison with the rebuilt name below then covers the rest of it.
  const int64_t stamp = std::stoll(files[0]);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(files[0], std::to_string(stamp) + ".coins.stack");
  EXPECT_EQ(Read(w_.Root() / kImported / files[0]), "stack bytes");
}

TEST_F(MovesTest, PutInImportedRefusesATakenName) {
  const auto src = Outside("coins.stack", "new");
  // The name of this second and of the next are taken.
  const int64_t now = Now();
  // Two names are needed because the clock can tick before the call: with now = 100, the import is
  // refused whether it runs in second 100 or 101.
  for (int64_t t : {now, now + 1}) Write(w_.Root() / kImported / (std::to_string(t) + ".coins.stack"), "old");
  auto r = w_.PutInImported({}, src);
  ASSERT_FALSE(r);
  EXPECT_EQ(Code(r.error()), perror::ERROR_COIN_ALREADY_EXISTS);
  EXPECT_EQ(Message(r.error()), "File in Imported already exists");
  EXPECT_EQ(Read(src), "new");
  EXPECT_EQ(Read(w_.Root() / kImported / (std::to_string(now) + ".coins.stack")), "old");
}

TEST_F(MovesTest, MoveFileNeverLosesTheSource) {
  const auto src = Outside("a.bin", "precious");
  const auto dst = w_.Root() / kImported / "a.bin";
  {
    // The guard is declared after the fault, so it is destroyed first and the environment in force
    // never outlives the object behind it. The checks after the block run without the fault.
    files::FaultEnv fault;
    fault.FailNth(files::Op::Copy, 1);
    files::ScopedEnv guard(fault);
    ASSERT_FALSE(w_.MoveFile({}, src, dst));
  }
  EXPECT_EQ(Read(src), "precious");
  // A failed copy must leave nothing at the destination, or the next attempt would be refused as a
  // name already taken.
  EXPECT_FALSE(fs::exists(dst));
  {
    files::FaultEnv fault;
    fault.FailNth(files::Op::Remove, 1);
    files::ScopedEnv guard(fault);
    ASSERT_FALSE(w_.MoveFile({}, src, dst));
  }
  // When only the removal fails, both files stay: a duplicate is accepted, a loss is not.
  EXPECT_EQ(Read(src), "precious");
  EXPECT_EQ(Read(dst), "precious");
  // An existing destination is never replaced.
  EXPECT_FALSE(w_.MoveFile({}, src, dst));
  EXPECT_EQ(Read(src), "precious");
  fs::remove(dst);
  ASSERT_TRUE(w_.MoveFile({}, src, dst));
  EXPECT_FALSE(fs::exists(src));
  // The source was written with default permissions; the moved file is readable and writable by
  // its owner alone.
  EXPECT_EQ(Mode(dst), 0600u);
}

TEST_F(MovesTest, TheCopysFolderEntryIsFlushedBeforeTheSourceGoes) {
  const auto src = Outside("a.bin", "precious");
  const auto dst = w_.Root() / kImported / "a.bin";
  std::vector<std::string> seen;
  files::FaultEnv fault;
  // The rule is asked before each operation and makes it fail by returning true. It also writes
  // down the operations, so the test can compare their order.
  fault.SetRule([&](files::Op op, int n, const files::Path& p) {
    if (op == files::Op::Copy && p == dst) return false;  // the rule sees both ends of a copy
    seen.push_back(files::OpName(op));
    // Only the first flush fails, so the second MoveFile below succeeds under the same rule and
    // guard.
    return op == files::Op::Sync && n == 1;  // the first flush fails
  });
  files::ScopedEnv guard(fault);
  ASSERT_FALSE(w_.MoveFile({}, src, dst));
  EXPECT_EQ(seen, (std::vector<std::string>{"copy", "sync"}));
  EXPECT_EQ(Read(src), "precious") << "kept while its copy may not be on disk";
  // Clears what the failed attempt may have left, since MoveFile refuses an existing destination.
  fs::remove(dst);
  seen.clear();
  ASSERT_TRUE(w_.MoveFile({}, src, dst));
  EXPECT_EQ(seen, (std::vector<std::string>{"copy", "sync", "remove"}));
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(Read(dst), "precious");
}

TEST_F(MovesTest, EmptyFolderMovesEverythingIntoTrashWithoutReplacing) {
  Write(w_.Root() / kSuspect / "a", "new a");
  Write(w_.Root() / kSuspect / "b", "b");
  const int64_t now = Now();
  // Takes the stamped name of "a" for this second and the next, so that the move meets an existing
  // file and has to find another name.
  for (int64_t t : {now, now + 1}) Write(w_.Root() / kTrash / (std::to_string(t) + "_a"), "old a");
  ASSERT_TRUE(w_.EmptyFolder({}, kSuspect));
  EXPECT_TRUE(Files(kSuspect).empty());
  const auto trash = Files(kTrash);
  // Two old files, the new "a" and "b".
  ASSERT_EQ(trash.size(), 4u);
  int oldOnes = 0, newOnes = 0;
  for (const auto& f : trash) {
    const std::string content = Read(w_.Root() / kTrash / f);
    // The name given to the new "a" is not fixed by the test, so files are told apart by content;
    // each comparison adds 0 or 1.
    oldOnes += content == "old a";
    newOnes += content == "new a";
  }
  EXPECT_EQ(oldOnes, 2);
  EXPECT_EQ(newOnes, 1);
}

TEST_F(MovesTest, EmptyFolderFailures) {
  auto missing = w_.EmptyFolder({}, "Nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(Code(missing.error()), perror::ERROR_FS_DRIVER_FAILED_TO_READ_FOLDER);
  EXPECT_TRUE(Message(missing.error()).starts_with("Failed to read suspect folder: "));

  Write(w_.Root() / kSuspect / "a", "a");
  Write(w_.Root() / kSuspect / "b", "b");
  files::FaultEnv fault;
  // Only the path of "b" matches, so "a" can still be moved.
  fault.FailPath(files::Op::Rename, "/b");
  files::ScopedEnv guard(fault);
  EXPECT_FALSE(w_.EmptyFolder({}, kSuspect));
  // The failure is reported, but what was moved before or after it is not taken back.
  EXPECT_EQ(Files(kSuspect), std::vector<std::string>{"b"});
  EXPECT_EQ(Files(kTrash).size(), 1u);

  // A missing "Trash" is made first.
  fault.Clear();
  // Removes the "a" trashed above too, so the one file found afterwards is "b".
  fs::remove_all(w_.Root() / kTrash);
  ASSERT_TRUE(w_.EmptyFolder({}, kSuspect));
  EXPECT_EQ(Files(kTrash).size(), 1u);
}

TEST_F(MovesTest, MoveCoinsChecksEveryCoinFirst) {
  Wallet dst = Other();
  Brisel bank = Stored(Coin(0, 1), kBank);
  Brisel limbo = Stored(Coin(0, 2, std::string(25, 'u')), kLimbo);
  std::vector<Brisel> coins{bank, limbo};
  auto r = w_.MoveCoins({}, dst, coins);
  ASSERT_FALSE(r);
  EXPECT_EQ(Code(r.error()), perror::ERROR_INVALID_LOCATION);
  EXPECT_EQ(Message(r.error()), "Invalid Coin Folder for Coin #2. Only Bank and Fracked required");
  // The first coin was valid and still has not moved: the whole list is checked before the first
  // rename.
  EXPECT_EQ(Files(kBank).size(), 1u);

  // The file is still in "Bank"; it is the record's empty Folder that causes the refusal.
  Brisel noFolder = bank;
  noFolder.Folder.clear();
  std::vector<Brisel> one{noFolder};
  EXPECT_EQ(Message(w_.MoveCoins({}, dst, one).error()), "Invalid Coin Folder for Coin #1");

  // With the wallet as its own destination, the coin's own file is the one that takes the name.
  std::vector<Brisel> self{bank};
  auto s = w_.MoveCoins({}, w_, self);
  ASSERT_FALSE(s);
  EXPECT_EQ(Code(s.error()), perror::ERROR_COIN_ALREADY_EXISTS);
  EXPECT_EQ(Message(s.error()), "Coin 1 already exists in wallet W/Bank");

  // The source lies in "Bank" and the copy in "Fracked": a coin counts as present whichever of the
  // two folders holds it.
  ASSERT_TRUE(dst.SaveCoin({}, bank, kFracked));
  EXPECT_EQ(Message(w_.MoveCoins({}, dst, self).error()), "Coin 1 already exists in wallet Other/Fracked");
  EXPECT_EQ(Files(kBank).size(), 1u);
}

// A few coins are looked up one by one in the destination, many against
// one listing of its folders: either way the first coin whose name is taken
// there, in the order given, refuses the whole move before any file moves.
TEST_F(MovesTest, MoveCoinsFindsATakenNameInBatchesLargeAndSmall) {
  Wallet dst = Other();
  for (const uint32_t n : {3u, 40u}) {
    SCOPED_TRACE(n);
    std::vector<Brisel> coins;
    // Serial numbers start at 3001 in the first round and 40001 in the second, so coins that stay
    // in "Other" after round one do not collide with round two.
    for (uint32_t sn = 1; sn <= n; ++sn) coins.push_back(Stored(Coin(0, 1000 * n + sn), kBank));
    const Brisel& last = coins[n - 1];
    // For 3 coins these are serial numbers 3003 and 3002, for 40 coins 40040 and 40021. The
    // earlier one is placed in "Fracked" and the later in "Bank", so a search that went folder by
    // folder would name the wrong coin.
    const Brisel& middle = coins[n / 2];
    ASSERT_TRUE(dst.SaveCoin({}, last, kBank));
    ASSERT_TRUE(dst.SaveCoin({}, middle, kFracked));
    auto r = w_.MoveCoins({}, dst, coins);
    ASSERT_FALSE(r);
    EXPECT_EQ(Code(r.error()), perror::ERROR_COIN_ALREADY_EXISTS);
    EXPECT_EQ(Message(r.error()), "Coin " + std::to_string(middle.Sn) + " already exists in wallet Other/Fracked");
    for (const auto& c : coins) EXPECT_TRUE(fs::exists(w_.CoinPath(c, kBank))) << c.Sn;

    // With the first obstacle gone, the same call must find the second one.
    ASSERT_TRUE(dst.RemoveDupCoin({}, middle, kFracked));
    r = w_.MoveCoins({}, dst, coins);
    ASSERT_FALSE(r);
    EXPECT_EQ(Message(r.error()), "Coin " + std::to_string(last.Sn) + " already exists in wallet Other/Bank");
    EXPECT_EQ(Files(kBank).size(), n);

    ASSERT_TRUE(dst.RemoveDupCoin({}, last, kBank));
    r = w_.MoveCoins({}, dst, coins);
    ASSERT_TRUE(r) << r.error().Text();
    // Each coin of denomination 0 is worth 100000000 units, so 40 of them give 4000000000.
    EXPECT_EQ(*r, n * 100000000ull);
    EXPECT_TRUE(Files(kBank).empty());
    for (const auto& c : coins) EXPECT_TRUE(fs::exists(dst.CoinPath(c, kBank))) << c.Sn;
  }
}

TEST_F(MovesTest, MoveCoinsMovesFilesAndReturnsTheirValue) {
  Wallet dst = Other();
  std::vector<Brisel> coins{Stored(Coin(0, 1), kBank), Stored(Coin(254, 2, "f" + std::string(24, 'p')), kFracked)};
  auto r = w_.MoveCoins({}, dst, coins);
  ASSERT_TRUE(r) << r.error().Text();
  // 100000000 for denomination 0 and 1000000 for denomination 254.
  EXPECT_EQ(*r, 101000000u);
  EXPECT_TRUE(Files(kBank).empty());
  EXPECT_TRUE(Files(kFracked).empty());
  EXPECT_TRUE(fs::exists(dst.CoinPath(coins[0], kBank)));
  EXPECT_TRUE(fs::exists(dst.CoinPath(coins[1], kFracked)));
  // Loading with true counts the coins from the files, which confirms the returned value
  // independently.
  EXPECT_EQ(Load({}, "Other", true).value().Balance, 101000000u);
}

TEST_F(MovesTest, AFailedRenameIsReportedAndLosesNoCoin) {
  Wallet dst = Other();
  std::vector<Brisel> coins{Stored(Coin(0, 1), kBank), Stored(Coin(0, 2), kBank), Stored(Coin(0, 3), kBank)};
  files::FaultEnv fault;
  // The first coin moves, the second fails, and the third is left where it was.
  fault.FailNth(files::Op::Rename, 2);
  files::ScopedEnv guard(fault);
  auto r = w_.MoveCoins({}, dst, coins);
  ASSERT_FALSE(r);
  EXPECT_EQ(Code(r.error()), perror::ERROR_FAILED_TO_MOVE_COINS);
  EXPECT_TRUE(Message(r.error()).starts_with("Failed to move coin 2: injected fault")) << Message(r.error());
  EXPECT_NE(Message(r.error()).find("1 of 3 coins moved"), std::string::npos);
  const size_t here = Files(kBank).size();
  // Only tells whether anything arrived; together with the two files still here it accounts for
  // all three coins.
  const size_t there = fs::is_empty(dst.Root() / kBank) ? 0 : 1;
  EXPECT_EQ(here, 2u);
  EXPECT_EQ(there, 1u);
}

}  // namespace
}  // namespace bd::wallets::testing
