/*
 * Tests how coin files move between the folders of a wallet: filing by grade, explicit moves,
 * rewriting, setting aside duplicates and reading back. The common path is that a coin is stored
 * in one folder, given a new verdict and passed to a wallet method, after which the folders on
 * disk and the coin's Folder must agree. The rule behind most cases is that a new file is complete
 * and flushed before the old one goes, so a failure may leave a coin twice but not nowhere.
 * FaultEnv, installed by a ScopedEnv for the length of a scope, counts file operations and makes
 * chosen ones fail.
 */
#include <sys/stat.h>

#include <mutex>

#include "internal/wallets/folder_names.h"
#include "tests/support/fault_env.h"
#include "tests/wallets/wallet_fixture.h"

namespace bd::wallets::testing {
namespace {

namespace cfg = bd::config;

const std::string kFracked25 = "ff" + std::string(23, 'p');    // 23 passes, 2 fails
// Thirteen fails out of 25 are a majority, and such a coin is filed in Counterfeit.
const std::string kCounterfeit25 = std::string(13, 'f') + std::string(12, 'p');
// Thirteen passes do not settle the grade while the other twelve answers are n, so this coin goes
// to Limbo.
const std::string kLimbo25 = std::string(13, 'p') + std::string(12, 'n');

class CoinFilingTest : public WalletTest {
 protected:
  // A coin that lies in "Suspect" (with its proposed numbers) and now
  // carries the verdict `pown`.
  Brisel InSuspect(uint8_t den, uint32_t sn, const std::string& pown) {
    // The file is written under the name with 25 u letters. The new verdict changes GetIntName but
    // not the file, so from here on only OrigFilename names what lies in Suspect.
    Brisel c = Stored(Coin(den, sn, std::string(25, 'u')), kSuspect, true);
    EXPECT_TRUE(c.SetPownString(pown));
    c.Grade();
    return c;
  }
  // Works on a copy and touches no file: the result has a new grade and name, while its file keeps
  // the old name.
  Brisel Verdict(Brisel c, const std::string& pown) {
    EXPECT_TRUE(c.SetPownString(pown));
    c.Grade();
    return c;
  }
  // The path under the name the coin has now, which after a new verdict is where it would go, not
  // where its file is.
  fs::path In(const std::string& folder, const Brisel& c) const { return w_.CoinPath(c, folder); }
  // A rename keeps the inode number, while a new file written beside the old one gets another.
  // Equal numbers before and after a move therefore prove a rename.
  static ino_t Inode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_ino;
  }
  // SetCoinsFolder under a file layer that counts its calls: the reads, the
  // new files and the flushes it made.
  struct Counts {
    int reads, creates, syncs;
  };
  // The counts cover this one call alone, since the file layer is put back when the guard goes out
  // of scope. The coins are changed through the span, so the caller sees their new folders.
  static Counts CountedSetCoinsFolder(const Wallet& w, std::span<Brisel> coins, const std::string& folder) {
    files::FaultEnv counted;
    files::ScopedEnv guard(counted);
    EXPECT_TRUE(w.SetCoinsFolder({}, coins, folder));
    return {counted.Calls(files::Op::Read), counted.Calls(files::Op::Create), counted.Calls(files::Op::Sync)};
  }
};

TEST_F(CoinFilingTest, BatchFromSuspectGoesToTheFoldersOfItsGrades) {
  std::vector<Brisel> coins{InSuspect(0, 1, kPass25), InSuspect(0, 2, kFracked25), InSuspect(0, 3, kCounterfeit25)};
  ASSERT_TRUE(w_.UpdateStatusCommon({}, coins, true, false));
  EXPECT_TRUE(Files(kSuspect).empty());
  // Pairs each folder with the index of the coin that belongs there: a pass in Bank, two fails in
  // Fracked, thirteen in Counterfeit.
  const std::vector<std::pair<const char*, size_t>> where{{kBank, 0}, {kFracked, 1}, {kCounterfeit, 2}};
  for (auto [folder, i] : where) {
    ASSERT_EQ(Files(folder), std::vector<std::string>{coins[i].GetIntName()}) << folder;
    // A filed coin takes 439 bytes. The proposed numbers it had in Suspect are dropped, which
    // would add 25 x 16 = 400 bytes.
    EXPECT_EQ(fs::file_size(In(folder, coins[i])), 439u);
    EXPECT_EQ(Mode(In(folder, coins[i])), 0600u);
    EXPECT_EQ(coins[i].Folder, folder);
  }
  // What was written reads back with the numbers it had.
  Brisel back = coins[0];
  // Cleared first, so that the comparison can only hold if ReadCoin filled the numbers in from the
  // file.
  back.Ans = {};
  ASSERT_TRUE(w_.ReadCoin({}, back));
  EXPECT_EQ(back.Ans, coins[0].Ans);
}

TEST_F(CoinFilingTest, AClashKeepsBackOnlyTheClashingCoin) {
  std::vector<Brisel> coins{InSuspect(0, 1, kPass25), InSuspect(0, 2, kFracked25), InSuspect(0, 3, kCounterfeit25)};
  Write(In(kFracked, coins[1]), "in the way");
  // A clash does not stop the batch. Coin 3 comes after the clashing one and is still filed, and
  // the error is returned once the rest is done.
  auto r = w_.UpdateStatusCommon({}, coins, true, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(Code(r.error()), perror::ERROR_COIN_ALREADY_EXISTS);
  EXPECT_EQ(Message(r.error()), "Coin 2 already exists in Fracked");
  EXPECT_EQ(Files(kSuspect), std::vector<std::string>{coins[1].OrigFilename});
  EXPECT_EQ(Files(kBank), std::vector<std::string>{coins[0].GetIntName()});
  EXPECT_EQ(Files(kCounterfeit), std::vector<std::string>{coins[2].GetIntName()});
  EXPECT_EQ(Read(In(kFracked, coins[1])), "in the way");
  EXPECT_EQ(coins[0].Folder, kBank);
  // The clashing coin keeps its folder and its old file name, so it can be filed again later.
  EXPECT_EQ(coins[1].Folder, kSuspect);
  EXPECT_EQ(coins[2].Folder, kCounterfeit);
}

TEST_F(CoinFilingTest, ACounterfeitDuplicateIsReplacedBesideAClash) {
  Brisel fake = InSuspect(0, 3, kCounterfeit25);
  // Counterfeit is a folder where a file in the way is replaced, unlike Bank below. The size of
  // 439 shows that the earlier text is gone.
  Write(In(kCounterfeit, fake), "earlier copy");
  Brisel clash = InSuspect(0, 4, kPass25);
  Write(In(kBank, clash), "in the way");
  std::vector<Brisel> coins{fake, clash};
  ASSERT_FALSE(w_.UpdateStatusCommon({}, coins, true, false));
  EXPECT_EQ(fs::file_size(In(kCounterfeit, fake)), 439u);
  EXPECT_EQ(Files(kCounterfeit).size(), 1u);
  EXPECT_EQ(Files(kSuspect), std::vector<std::string>{clash.OrigFilename}) << "the clashing coin, still waiting";
  EXPECT_EQ(Read(In(kBank, clash)), "in the way");
}

TEST_F(CoinFilingTest, CounterfeitRefiledOntoItsOwnNameIsKept) {
  // Old and new path are the same here. Removing the old file after writing the new one would
  // delete the only copy, so the size is checked and not just the result.
  Brisel fake = Stored(Coin(0, 5, kCounterfeit25), kCounterfeit);
  std::vector<Brisel> coins{fake};
  ASSERT_TRUE(w_.UpdateStatusCommon({}, coins, true, false));
  EXPECT_EQ(fs::file_size(In(kCounterfeit, fake)), 439u);
}

TEST_F(CoinFilingTest, LimboIsKeptInPlaceOrWrittenWithItsProposedNumbers) {
  Brisel frackedThenLimbo = Verdict(Stored(Coin(0, 6, kFracked25), kFracked), kLimbo25);
  std::vector<Brisel> coins{frackedThenLimbo};
  // The verdict now says Limbo, but this variant leaves such a coin where it was, file and Folder
  // alike.
  ASSERT_TRUE(w_.UpdateStatusKeepLimbo({}, coins));
  EXPECT_EQ(coins[0].Folder, kFracked);
  EXPECT_EQ(Files(kFracked).size(), 1u);
  EXPECT_TRUE(Files(kLimbo).empty());

  ASSERT_TRUE(w_.UpdateStatus({}, coins));
  EXPECT_EQ(coins[0].Folder, kLimbo);
  EXPECT_TRUE(Files(kFracked).empty());
  // A Limbo file also carries the proposed numbers: 439 + 400 bytes.
  EXPECT_EQ(fs::file_size(In(kLimbo, coins[0])), 839u);
  Brisel back = coins[0];
  ASSERT_TRUE(w_.ReadCoin({}, back));
  EXPECT_EQ(back.Pans, coins[0].Pans);
}

TEST_F(CoinFilingTest, LimboNameAlreadyInLimboIsAClashEvenWithKeepLimbo) {
  Brisel c = Stored(Coin(0, 7, kLimbo25), kLimbo, true);
  std::vector<Brisel> coins{c};
  // The coin meets its own file. The look-up for a clash comes before the choice to leave Limbo
  // coins in place, so the call fails although nothing would have moved.
  auto r = w_.UpdateStatusKeepLimbo({}, coins);
  ASSERT_FALSE(r);
  EXPECT_EQ(Message(r.error()), "Coin 7 already exists in Limbo");
}

TEST_F(CoinFilingTest, UnknownGradeGoesToTrashAndSameNameIsNotMoved) {
  std::vector<Brisel> unknown{Coin(0, 8)};
  // Set directly, as no pown string is graded here. Without a known grade the coin is put in Trash
  // rather than refused.
  unknown[0].gradeStatus = cfg::COIN_STATUS_UNKNOWN;
  EXPECT_EQ(Wallet::GetTargetDir(unknown[0]), kTrash);
  // A new coin has no earlier file, so this only writes. Afterwards OrigFilename must name the
  // written file, since later moves find the coin by it.
  ASSERT_TRUE(w_.UpdateStatusForNewCoin({}, unknown));
  EXPECT_EQ(Files(kTrash), std::vector<std::string>{unknown[0].GetIntName()});
  EXPECT_EQ(unknown[0].OrigFilename, unknown[0].GetIntName());

  // The counterpart of a counterfeit refiled onto its own name: in Bank the same situation is a
  // clash, and the file stays as it was.
  std::vector<Brisel> same{Stored(Coin(0, 9), kBank)};
  const std::string before = Read(In(kBank, same[0]));
  auto r = w_.UpdateStatus({}, same);
  ASSERT_FALSE(r);
  EXPECT_EQ(Message(r.error()), "Coin 9 already exists in Bank");
  EXPECT_EQ(Read(In(kBank, same[0])), before);
}

TEST_F(CoinFilingTest, SaveNeverOverwrites) {
  Brisel c = Coin(0, 10);
  Write(In(kBank, c), "existing");
  auto r = w_.SaveCoin({}, c, kBank);
  ASSERT_FALSE(r);
  EXPECT_EQ(Code(r.error()), perror::ERROR_COIN_ALREADY_EXISTS);
  EXPECT_EQ(Message(r.error()), "Coin 10 already exists");
  EXPECT_EQ(Read(In(kBank, c)), "existing");
  // The saving by grade is stopped by the same file.
  EXPECT_FALSE(w_.SaveGradedCoin({}, c));
}

TEST_F(CoinFilingTest, FailedWriteInTheMiddleLosesNoCoin) {
  std::vector<Brisel> coins{InSuspect(0, 1, kPass25), InSuspect(0, 2, kPass25), InSuspect(0, 3, kPass25)};
  files::FaultEnv fault;
  // The first coin's file is created and the second one's fails. The first is filed to the end,
  // while the second and the untried third stay in Suspect: 1 + 2 files, none lost and none
  // doubled.
  fault.FailNth(files::Op::Create, 2);
  files::ScopedEnv guard(fault);
  auto r = w_.UpdateStatus({}, coins);
  ASSERT_FALSE(r);
  EXPECT_EQ(Code(r.error()), perror::ERROR_SAVE_COIN);
  EXPECT_TRUE(Message(r.error()).starts_with("Failed to save coin 2: injected fault"));
  EXPECT_EQ(Files(kBank), std::vector<std::string>{coins[0].GetIntName()});
  EXPECT_EQ(Files(kSuspect).size(), 2u);
  EXPECT_EQ(AllCoinFiles(), 3u);
  EXPECT_EQ(coins[0].Folder, kBank);
  EXPECT_EQ(coins[1].Folder, kSuspect);
}

TEST_F(CoinFilingTest, FailedRemovalLeavesTheCoinInTwoPlacesNeverInNone) {
  std::vector<Brisel> coins{InSuspect(0, 1, kPass25)};
  files::FaultEnv fault;
  // The new file is already in Bank when the removal from Suspect fails. In the opposite order a
  // failed write would leave no file at all.
  fault.FailNth(files::Op::Remove, 1);
  files::ScopedEnv guard(fault);
  auto r = w_.UpdateStatus({}, coins);
  ASSERT_FALSE(r);
  EXPECT_EQ(Code(r.error()), perror::ERROR_COIN_INVALID_LOCATION);
  EXPECT_TRUE(Message(r.error()).starts_with("Failed to remove coin 1: "));
  EXPECT_EQ(Files(kBank).size(), 1u);
  EXPECT_EQ(Files(kSuspect).size(), 1u);
}

TEST_F(CoinFilingTest, FilingLooksUpNamesWithoutListingFolders) {
  std::vector<Brisel> coins{InSuspect(0, 1, kPass25), InSuspect(0, 2, kFracked25)};
  files::FaultEnv fault;
  files::ScopedEnv guard(fault);
  ASSERT_TRUE(w_.UpdateStatus({}, coins));
  // Two coins are few enough to look up by name, so no folder is listed.
  EXPECT_EQ(fault.Calls(files::Op::List), 0);
  EXPECT_EQ(fault.Calls(files::Op::Create), 2);
  EXPECT_EQ(fault.Calls(files::Op::Remove), 2);
  EXPECT_EQ(fault.Calls(files::Op::Sync), 2);  // the batch's contents, then their names
}

TEST_F(CoinFilingTest, NewFilesTakeTheirNamesWholeAndFlushedBeforeAnOldOneGoes) {
  std::vector<Brisel> coins{InSuspect(0, 1, kPass25), InSuspect(0, 2, kFracked25)};
  std::vector<std::string> seen;
  std::mutex mu;
  files::FaultEnv fault;
  // The rule only records and returns false, which lets every operation go ahead.
  fault.SetRule([&](files::Op op, int, const files::Path& p) {
    if (op == files::Op::Create || op == files::Op::Sync || op == files::Op::Rename || op == files::Op::Remove) {
      // The rule may be called from more than one thread, so the record is locked.
      std::lock_guard lock(mu);
      const bool temporary = files::IsTemporaryName(p.filename().string());
      if (op == files::Op::Rename && !temporary) return false;  // the rule sees both ends of a rename
      seen.push_back(std::string(files::OpName(op)) + (temporary ? " temporary" : ""));
    }
    return false;
  });
  {
    files::ScopedEnv guard(fault);
    ASSERT_TRUE(w_.UpdateStatus({}, coins));
  }
  // The first sync makes the contents durable before a final name points at them, the second makes
  // the names durable before the old files go. Moving either one would let a crash leave a
  // half-written coin or none.
  EXPECT_EQ(seen, (std::vector<std::string>{"create", "create", "sync", "rename temporary", "rename temporary", "sync",
                                            "remove", "remove"}));
}

TEST_F(CoinFilingTest, WhatACrashLeftOfAFileIsNoCoin) {
  Brisel c = Coin(0, 1);
  // A temporary name is the coin's name with a dot before it and a suffix after it, as left by a
  // write that broke off.
  const std::string leftover = "." + c.GetIntName() + ".tmp-Ab12Cd";
  for (const char* folder : {kBank, kSuspect}) Write(w_.Root() / folder / leftover, "half a coi");
  ASSERT_TRUE(w_.UpdateBalance({}));
  EXPECT_EQ(w_.Balance, 0u);
  EXPECT_EQ(w_.AmountStats.count(kBank), 0u);
  auto inSuspect = w_.ReadCoinsInFolder({}, kSuspect);
  ASSERT_TRUE(inSuspect);
  EXPECT_TRUE(inSuspect->Coins.empty());
  // The leftover is not even counted as an unread coin, unlike a damaged file under a proper coin
  // name.
  EXPECT_EQ(inSuspect->UnreadValue, 0u);
  ASSERT_TRUE(w_.DeleteWallet({}));
  EXPECT_FALSE(fs::exists(w_.Root()));
}

TEST_F(CoinFilingTest, NoOldFileGoesWhenTheFlushFails) {
  std::vector<Brisel> coins{InSuspect(0, 1, kPass25), InSuspect(0, 2, kPass25)};
  files::FaultEnv fault;
  // The first flush covers the contents of the whole batch, so its failure holds back both coins:
  // nothing is removed and each keeps its folder.
  fault.FailNth(files::Op::Sync, 1);
  files::ScopedEnv guard(fault);
  auto r = w_.UpdateStatus({}, coins);
  ASSERT_FALSE(r);
  EXPECT_EQ(Code(r.error()), perror::ERROR_SAVE_COIN);
  EXPECT_EQ(Files(kSuspect).size(), 2u);
  EXPECT_EQ(coins[0].Folder, kSuspect);
}

// A coin's paths (where it goes, where its file is) read as the wallet
// folder, the folder and the name joined by one separator each (log lines
// and error texts carry them), whatever the folder and the wallet's name
// look like.
TEST_F(CoinFilingTest, CoinPathsJoinTheirPartsWithOneSeparator) {
  const Brisel c = Coin(0, 7);
  const std::string name = c.GetIntName();
  struct Case {
    std::string wallet, folder;
  } cases[] = {{"W", kBank}, {"W", "Sent"}, {"", kBank}, {"W", "Bank/"}, {"W", ""}, {"W", "Bank/Sub"}};
  for (const auto& k : cases) {
    Wallet w = w_;
    w.Name = k.wallet;
    SCOPED_TRACE(k.wallet + " " + k.folder);
    // Compared as native strings, because fs::path compares part by part and would take a doubled
    // separator for a single one.
    EXPECT_EQ(w.CoinPath(c, k.folder).native(), (w.Root() / k.folder / name).native());
    Brisel at = c;
    at.Folder = k.folder;
    at.OrigFilename = name;
    EXPECT_EQ(w.CoinOrigPath(at).native(), (w.Root() / k.folder / name).native());
  }
  // Spelled out once without the path operator, so that the expectation does not rest on the same
  // joining as above.
  EXPECT_EQ(w_.CoinPath(c, kBank).native(), w_.Root().native() + "/Bank/" + name);
}

// A coin's path follows the store folder and the wallet's name as they
// are now, whatever paths were made before them.
TEST_F(CoinFilingTest, CoinPathsFollowTheStoreFolderAndTheWalletsName) {
  const Brisel c = Coin(0, 7);
  const std::string name = c.GetIntName();
  const std::string first = cfg::ROOT_PATH.get();
  Wallet w = w_;
  // The first store comes again at the end. This catches a path kept from the second one, and it
  // leaves the setting as it was for later tests.
  for (const std::string& store : {first, first + "/other", first}) {
    cfg::ROOT_PATH.set(store);
    for (const char* wallet : {"W", "V"}) {
      w.Name = wallet;
      SCOPED_TRACE(store + " " + wallet);
      EXPECT_EQ(w.CoinPath(c, kBank).native(), store + "/Wallets/" + wallet + "/Bank/" + name);
      Brisel at = c;
      at.Folder = kSent;
      at.OrigFilename = name;
      EXPECT_EQ(w.CoinOrigPath(at).native(), store + "/Wallets/" + wallet + "/Sent/" + name);
    }
  }
}

// Look-ups for a batch answer as single look-ups would: a few coins are
// looked up one by one, many against one listing per folder, where a name
// that the listing lacks costs no look-up, a name that it holds is looked up
// all the same (a file removed since is gone), and a folder that cannot be
// listed is looked up name by name.
TEST_F(CoinFilingTest, FolderNamesAnswerAsLookUpsWould) {
  // Four questions are asked. A batch of 3 looks each of them up. The large batch lists Bank,
  // Fracked and Missing, then looks up three names: the two that the Bank listing holds and the
  // one in Missing, which cannot be listed. The name absent from Fracked costs nothing.
  struct Case {
    size_t batch;
    int lists, lookUps;
  } cases[] = {{3, 0, 4}, {FolderNames::kLookUpsAtMost + 1, 3, 3}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.batch);
    const Brisel here = Stored(Coin(0, 1), kBank), gone = Stored(Coin(0, 2), kBank);
    files::FaultEnv counted;
    files::ScopedEnv guard(counted);
    FolderNames names(w_, k.batch);
    EXPECT_TRUE(names.CoinExists({}, here, kBank));
    // Removed after the first question, so in the large batch the Bank listing is already made and
    // still holds this name.
    fs::remove(In(kBank, gone));
    EXPECT_FALSE(names.CoinExists({}, gone, kBank));
    EXPECT_FALSE(names.CoinExists({}, here, kFracked));
    EXPECT_FALSE(names.CoinExists({}, here, "Missing"));
    EXPECT_EQ(counted.Calls(files::Op::List), k.lists);
    EXPECT_EQ(counted.Calls(files::Op::Exists), k.lookUps);
    // Clears the way for the next round, which stores the same coins again.
    fs::remove(In(kBank, here));
  }
}

TEST_F(CoinFilingTest, SetCoinsFolderReplacesOnlyInSentAndCounterfeit) {
  std::vector<Brisel> coins{Stored(Coin(0, 1), kBank), Stored(Coin(0, 2, kFracked25), kFracked)};
  // In Sent an older file of the same name is replaced, while the second half shows that a move
  // back to Bank stops at one.
  Write(In(kSent, coins[0]), "sent before");
  ASSERT_TRUE(w_.SetCoinsFolder({}, coins, kSent));
  EXPECT_TRUE(Files(kBank).empty());
  EXPECT_TRUE(Files(kFracked).empty());
  EXPECT_EQ(Files(kSent).size(), 2u);
  EXPECT_EQ(fs::file_size(In(kSent, coins[0])), 439u);
  EXPECT_EQ(coins[1].Folder, kSent);

  std::vector<Brisel> back{Stored(Coin(0, 3), kSent)};
  Write(In(kBank, back[0]), "taken");
  auto r = w_.SetCoinsFolder({}, back, kBank);
  ASSERT_FALSE(r);
  EXPECT_EQ(Message(r.error()), "Coin 3 already exists in Bank");
  // The refused coin still has its file in Sent.
  EXPECT_TRUE(fs::exists(In(kSent, back[0])));
}

TEST_F(CoinFilingTest, AnUnchangedCoinMovesByRenameAndAChangedOneIsWrittenAnew) {
  std::vector<Brisel> coins{Stored(Coin(0, 1), kBank), Stored(Coin(0, 2), kBank)};
  const ino_t unchanged = Inode(In(kBank, coins[0]));
  // The coin in memory now differs from its file. A rename would carry the old number along, so
  // this one has to be written.
  coins[1].SetAn(0, FromHex("0123456789abcdef0123456789abcdef"));
  files::FaultEnv fault;
  {
    files::ScopedEnv guard(fault);
    ASSERT_TRUE(w_.SetCoinsFolder({}, coins, kSent));
  }
  EXPECT_TRUE(Files(kBank).empty());
  EXPECT_EQ(Files(kSent).size(), 2u);
  // The same file under its new folder; only the changed coin was written,
  // flushed and its old file removed.
  EXPECT_EQ(Inode(In(kSent, coins[0])), unchanged);
  EXPECT_EQ(fault.Calls(files::Op::Create), 1);
  // Only the rewritten coin has an old file to remove, as a rename leaves none behind.
  EXPECT_EQ(fault.Calls(files::Op::Remove), 1);
  for (auto& c : coins) {
    EXPECT_EQ(c.Folder, kSent);
    Brisel back = c;
    back.Ans = {};
    ASSERT_TRUE(w_.ReadCoin({}, back));
    EXPECT_EQ(back.Ans, c.Ans) << c.Sn;
  }

  // Renamed alone, the move is flushed all the same.
  std::vector<Brisel> alone{Stored(Coin(0, 3), kBank)};
  const Counts counted = CountedSetCoinsFolder(w_, alone, kSent);
  EXPECT_EQ(counted.creates, 0);
  // No contents were written, so the single flush is for the new name.
  EXPECT_EQ(counted.syncs, 1);
  EXPECT_TRUE(fs::exists(In(kSent, alone[0])));
}

// The files that ReadAllCoinContents read are not read again when their
// coins go on by rename; a coin changed since is written anew, and once a
// file was written through the record, the next move reads its file again.
TEST_F(CoinFilingTest, CoinsReadByTheOperationMoveWithoutASecondRead) {
  for (uint32_t sn = 1; sn <= 3; ++sn) Stored(Coin(0, sn), kBank);
  Wallet w = Load({}, w_.Name, true).value();
  // Fills in the numbers of the indexed coins and leaves the wallet with a record of what each
  // file held.
  ASSERT_TRUE(w.ReadAllCoinContents({}));
  const auto& list = w.CoinsByDenomination[0];
  ASSERT_EQ(list.size(), 3u);
  const ino_t unchanged = Inode(In(kBank, list[0]));
  // These are copies, so changing a number here leaves the index entries alone.
  std::vector<Brisel> two{list[0], list[1]};
  two[1].SetAn(3, FromHex(std::string(32, 'c')));
  const Counts first = CountedSetCoinsFolder(w, two, kSent);
  EXPECT_EQ(first.reads, 0);
  EXPECT_EQ(first.creates, 1);
  EXPECT_EQ(Inode(In(kSent, two[0])), unchanged);
  for (const auto& c : two) {
    // Both files must hold exactly what the coin in memory gives, whether they were renamed or
    // written.
    const auto data = c.GetData();
    EXPECT_EQ(Read(In(kSent, c)), std::string(data.begin(), data.end())) << c.Sn;
    EXPECT_FALSE(fs::exists(In(kBank, c))) << c.Sn;
  }

  std::vector<Brisel> third{list[2]};
  const Counts next = CountedSetCoinsFolder(w, third, kSent);
  // The third file was read by ReadAllCoinContents too, but the call before wrote a file, so its
  // contents are checked against the disk again before the rename.
  EXPECT_EQ(next.reads, 1);
  EXPECT_EQ(next.creates, 0);
  EXPECT_TRUE(fs::exists(In(kSent, third[0])));
}

TEST_F(CoinFilingTest, UpdateCoinsRewritesInOneStep) {
  Brisel c = Stored(Coin(0, 1), kBank);
  c.SetAn(0, FromHex(std::string(32, 'e')));
  std::vector<Brisel> coins{c};
  {
    files::FaultEnv fault;
    fault.FailNth(files::Op::WriteWhole, 1);
    files::ScopedEnv guard(fault);
    auto r = w_.UpdateCoins({}, coins);
    ASSERT_FALSE(r);
    EXPECT_EQ(Code(r.error()), perror::ERROR_SAVE_COIN);
  }
  Brisel old = c;
  ASSERT_TRUE(w_.ReadCoin({}, old));
  EXPECT_EQ(old.Ans[0], Coin(0, 1).Ans[0]);  // the old file is whole

  ASSERT_TRUE(w_.UpdateCoins({}, coins));
  Brisel back = c;
  ASSERT_TRUE(w_.ReadCoin({}, back));
  EXPECT_EQ(back.Ans[0], FromHex(std::string(32, 'e')));
  EXPECT_EQ(Files(kBank).size(), 1u);

  // An update needs an existing file: a coin without one is an error, and no file is created for
  // it.
  std::vector<Brisel> missing{Coin(0, 99)};
  auto r = w_.UpdateCoins({}, missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(Code(r.error()), perror::ERROR_COIN_INVALID_LOCATION);
  EXPECT_EQ(Message(r.error()), "Coin 99 doesn't exist in Bank");
}

TEST_F(CoinFilingTest, PutInSuspectSetsAsideADuplicateWithoutReplacingTrash) {
  Brisel c = Coin(0, 1, std::string(25, 'u'));
  std::vector<Brisel> first{c};
  ASSERT_TRUE(w_.PutInSuspect({}, first));
  EXPECT_EQ(first[0].Folder, kSuspect);
  EXPECT_EQ(fs::file_size(In(kSuspect, c)), 839u);
  EXPECT_EQ(Mode(In(kSuspect, c)), 0600u);

  // Each round puts the same name into Suspect with another first proposed number, all b and then
  // all c. The file it finds there goes to Trash, the second time with .1 added because the plain
  // name is taken.
  for (int round = 1; round <= 2; ++round) {
    std::vector<Brisel> again{c};
    again[0].SetPan(0, FromHex(std::string(32, static_cast<char>('a' + round))));
    ASSERT_TRUE(w_.PutInSuspect({}, again));
  }
  // Each earlier file is in Trash, none replaced by a later one.
  EXPECT_EQ(Files(kTrash), (std::vector<std::string>{c.GetIntName(), c.GetIntName() + ".1"}));
  EXPECT_EQ(Files(kSuspect).size(), 1u);
  Brisel now = c;
  now.Folder = kSuspect;
  ASSERT_TRUE(w_.ReadCoin({}, now));
  EXPECT_EQ(now.Pans[0], FromHex(std::string(32, 'c')));

  files::FaultEnv fault;
  // Blocks the step that moves the old file out of Suspect. The count of three below, two in Trash
  // and one in Suspect, shows that the old coin survives and the new one was not written over it.
  fault.FailPath(files::Op::Rename, kSuspect);
  files::ScopedEnv guard(fault);
  std::vector<Brisel> blocked{c};
  auto r = w_.PutInSuspect({}, blocked);
  ASSERT_FALSE(r);
  EXPECT_EQ(Message(r.error()), "Failed to move duplicated coin 1. This operation is fatal");
  EXPECT_EQ(AllCoinFiles(), 3u);
}

TEST_F(CoinFilingTest, ReadingCoinFiles) {
  // A file holding two coins, and one whose serial number is not its name's.
  Brisel two = Coin(0, 1);
  auto header = two.GetHeader();
  // Byte 7 of the header holds the number of coins. The body is appended twice, so the count
  // agrees with the contents and the refusal is due to the number alone.
  header[7] = 2;
  auto body = two.GetContentData();
  std::string data(header.begin(), header.end());
  data.append(body.begin(), body.end());
  data.append(body.begin(), body.end());
  Write(In(kBank, two), data);
  Brisel r1 = two;
  r1.Folder = kBank;
  auto e1 = w_.ReadCoin({}, r1);
  ASSERT_FALSE(e1);
  EXPECT_EQ(Code(e1.error()), perror::ERROR_INTERNAL);
  EXPECT_EQ(Message(e1.error()), "The number of coins is not equal to one. It is 2");

  Brisel other = Coin(0, 2);
  // A well-formed file for serial 3 under the name of serial 2. The name and the contents must
  // agree before a coin is accepted.
  auto bytes = Coin(0, 3).GetData();
  Write(In(kBank, other), std::string(bytes.begin(), bytes.end()));
  other.Folder = kBank;
  auto e2 = w_.ReadCoin({}, other);
  ASSERT_FALSE(e2);
  EXPECT_EQ(Code(e2.error()), perror::ERROR_SN_MISMATCH);
  EXPECT_EQ(Message(e2.error()), "Coin serial number in the filename 2 differs from the one in the file 3");
}

TEST_F(CoinFilingTest, ReadCoinsInFolderCountsWhatItCannotRead) {
  Stored(Coin(254, 1), kSuspect);
  Write(In(kSuspect, Coin(0, 2)), "not a coin");
  Write(w_.Root() / kSuspect / "notes.txt", "x");
  auto r = w_.ReadCoinsInFolder({}, kSuspect);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Coins.size(), 1u);
  EXPECT_EQ(r->Coins[0].Sn, 1u);
  EXPECT_EQ(r->Coins[0].Ans, Coin(254, 1).Ans);
  EXPECT_EQ(r->Coins[0].Folder, kSuspect);
  // The value is taken from the file name, so a coin whose contents are damaged still counts with
  // its full 1. The text file has no coin name and adds nothing.
  EXPECT_EQ(r->UnreadValue, 100000000u);

  auto missing = w_.ReadCoinsInFolder({}, "Nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(Code(missing.error()), perror::ERROR_FS_DRIVER_FAILED_TO_READ_FOLDER);
}

TEST_F(CoinFilingTest, ReadCoinsInFolderByKeyOpensOnlyTheWantedFiles) {
  // One coin under two names (other pown letters), another denomination
  // with the same serial number, and another serial number.
  Stored(Coin(0, 1), kBank);
  Stored(Coin(0, 1, kFracked25), kBank);
  Stored(Coin(1, 1), kBank);
  Stored(Coin(0, 2), kBank);
  files::FaultEnv fault;
  files::ScopedEnv guard(fault);
  // The key is denomination and serial number without the pown letters, so it finds both names of
  // the coin. Two reads for four files show that the choice is made by name, before opening.
  auto r = w_.ReadCoinsInFolder({}, kBank, {CoinKey{0, 1}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Coins.size(), 2u);
  for (const auto& c : r->Coins) {
    EXPECT_EQ(c.Sn, 1u);
    EXPECT_EQ(c.Denomination, 0);
    EXPECT_EQ(c.Ans, Coin(0, 1).Ans);
  }
  EXPECT_EQ(fault.Calls(files::Op::Read), 2);
}

TEST_F(CoinFilingTest, ReadAllCoinContentsStopsAtTheFirstUnreadableCoin) {
  Stored(Coin(0, 1), kBank);
  Write(In(kFracked, Coin(0, 2, kFracked25)), "broken");
  // The index takes the broken file by its name, so the damage shows only when the contents are
  // read.
  Wallet w = Load({}, "W", true).value();
  auto r = w.ReadAllCoinContents({});
  ASSERT_FALSE(r);
  EXPECT_EQ(Code(r.error()), perror::ERROR_FILESYSTEM);
  EXPECT_TRUE(Message(r.error()).starts_with("Failed to read coin: ProgramError: 4138"));
  // Bank comes before Fracked, so this coin was read before the stop and keeps its numbers
  // although the call failed.
  EXPECT_EQ(w.CoinsByDenomination[0][0].Ans, Coin(0, 1).Ans);
}

TEST_F(CoinFilingTest, IndexedCoinsHoldNumbersOnlyOnceTheirFilesAreRead) {
  Stored(Coin(0, 1), kBank);
  Stored(Coin(0, 2, kFracked25), kFracked);
  Stored(Coin(0, 3, std::string(25, 'u')), kLimbo, true);
  Wallet w = Load({}, "W", true).value();
  // Limbo coins are added behind those of Bank and Fracked, which makes serial 3 the last entry.
  ASSERT_TRUE(w.LoadLimbo({}));
  ASSERT_EQ(w.CoinsByDenomination[0].size(), 3u);
  for (const auto& c : w.CoinsByDenomination[0]) {
    EXPECT_FALSE(c.Ans.Stored()) << c.Sn;
    EXPECT_FALSE(c.Pans.Stored()) << c.Sn;
  }
  ASSERT_TRUE(w.ReadAllCoinContents({}));
  const auto& list = w.CoinsByDenomination[0];
  for (const auto& c : list) EXPECT_EQ(c.Ans, Coin(0, c.Sn).Ans) << c.Sn;
  // A plain file carries no proposed numbers; a "Limbo" file does.
  EXPECT_FALSE(list[0].Pans.Stored());
  EXPECT_EQ(list[2].Sn, 3u);
  EXPECT_EQ(list[2].Pans, Coin(0, 3).Pans);
}

TEST_F(CoinFilingTest, ExistenceIsByTheWholeName) {
  Brisel c = Stored(Coin(0, 1), kBank);
  EXPECT_TRUE(w_.CoinExists({}, c, kBank));
  EXPECT_TRUE(w_.CoinExistsInWallet({}, c));
  EXPECT_TRUE(w_.CoinExistsInTheWalletAndAuthentic({}, c));
  // The same coin with other letters has another name, so CoinExists does not find it. To find a
  // coin whatever its letters, read the folder by key.
  Brisel otherPown = Verdict(c, kFracked25);
  EXPECT_FALSE(w_.CoinExists({}, otherPown, kBank));
  Brisel s = Stored(Coin(0, 2), kSuspect);
  EXPECT_TRUE(w_.CoinExistsInWallet({}, s));
  // Suspect counts as part of the wallet but not as authentic, since the coins there have no
  // verdict yet.
  EXPECT_FALSE(w_.CoinExistsInTheWalletAndAuthentic({}, s));
}

}  // namespace
}  // namespace bd::wallets::testing
