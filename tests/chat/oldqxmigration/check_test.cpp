/*
 * Checks how coin files of older programs are counted, picked for an amount, joined into one
 * payload and moved away once sent. Each test runs against a filled fake home folder, which the
 * code finds through ScopedHome, and a temporary root that holds the program's own data, such as
 * the folder of sent files. CheckMigration adds up the Bank and Fracked folders of each kind; the
 * Fnames functions choose paths from one folder, GetData reads chosen files and MoveToSent puts
 * one away.
 */
#include <gtest/gtest.h>

#include "internal/files/files.h"
#include "tests/chat/oldqxmigration/fixture.h"
#include "tests/support/temp_root.h"

// Counting the old coin files and collecting them for an amount, in a fake
// home folder.
namespace bd::chat::oldqxmigration {
namespace {

using testing::FakeHome;
using testing::kCtx;
using testing::ScopedHome;
namespace fs = std::filesystem;

class OldCoinCountTest : public ::testing::Test {
 protected:
  void SetUp() override { home_.Fill(); }

  // Order matters: home_ and scoped_ are built from homeDir_, so it has to be declared before
  // them. Destruction runs backwards, so scoped_ ends while the folder it names still exists.
  testnet::TempRoot root_;
  testing::TempFolder homeDir_;
  FakeHome home_{homeDir_.path()};
  ScopedHome scoped_{homeDir_.path().string()};
};

TEST_F(OldCoinCountTest, CountsOnlyTheCoinFilesOfEachKind) {
  const auto r = CheckMigration(kCtx);
  ASSERT_TRUE(r);
  // The totals join both folders: 8 from Bank and 3 from Fracked here, and 1.1 + 0.01 for the
  // locker coins below.
  EXPECT_EQ(r->BriselCount, 11u);
  EXPECT_EQ(r->VelmarCount, 3u);
  EXPECT_DOUBLE_EQ(r->LockerCoinCount, 1.11);
  EXPECT_EQ(r->Json().dump(), R"({"brisel_count":11,"velmar_count":3,"locker_coin_count":1.11})");

  EXPECT_EQ(CheckForQXCoins(kCtx, GetQXFolder(kBank)), 8u);
  EXPECT_EQ(CheckForQXCoins(kCtx, GetQXFolder(kFracked)), 3u);
  EXPECT_EQ(CheckForQX2Coins(kCtx, GetQX2Folder(kBank)), 2u);
  EXPECT_DOUBLE_EQ(CheckForLockerCoins(kCtx, GetQXLockerFolder(kBank)), 1.1);
  EXPECT_DOUBLE_EQ(CheckForLockerCoins(kCtx, GetQXLockerFolder(kFracked)), 0.01);
}

TEST_F(OldCoinCountTest, FoldersLieInTheHomeFolder) {
  EXPECT_EQ(GetQXFolder(kBank), home_.QX("Bank"));
  EXPECT_EQ(GetQX2Folder(kFracked), home_.QX2("Fracked"));
  EXPECT_EQ(GetQXLockerFolder(kBank), home_.Locker("Bank"));
  EXPECT_EQ(GetHome("x"), home_.path() / "x");
}

// A home that cannot be used is no error: CheckMigration succeeds with zero for all three counts.
TEST_F(OldCoinCountTest, NoHomeFolderOrNoProgramFoldersCountNothing) {
  const fs::path empty = home_.path() / "empty-home";
  fs::create_directories(empty);
  struct Case {
    const char* name;
    std::optional<std::string> home;
  };
  const std::vector<Case> cases = {
      {"home folder unknown", ""},
      {"home folder missing", (root_.path() / "nowhere").string()},
      {"none of the programs' folders", empty.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes over from the fixture's home for one round of the loop and ends with it.
    ScopedHome home(c.home);
    const auto r = CheckMigration(kCtx);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->BriselCount, 0u);
    EXPECT_EQ(r->VelmarCount, 0u);
    EXPECT_EQ(r->LockerCoinCount, 0.0);
  }
  ScopedHome unknown(std::string{});
  EXPECT_TRUE(GetQXFolder(kBank).empty());
}

TEST_F(OldCoinCountTest, CollectsFilesInNameOrderUntilTheAmountIsReached) {
  const auto names = [](const Collected& c) {
    std::vector<std::string> out;
    for (const auto& p : c.paths) out.push_back(p.filename().string());
    return out;
  };
  // The value taken reaches the amount; the last file may take it beyond.
  auto qx = GetQXFnames(kCtx, GetQXFolder(kBank), 2);
  // File 1.a is worth 1, which is short of 2, so 2.b is added and the value taken becomes 3. An
  // amount of 0 is reached before any file is looked at, so nothing is picked.
  EXPECT_EQ(names(qx), (std::vector<std::string>{"1.a", "2.b"}));
  EXPECT_EQ(qx.taken, 3u);
  EXPECT_TRUE(GetQXFnames(kCtx, GetQXFolder(kBank), 0).paths.empty());
  // Only coin files: a request for more than they hold takes what there is.
  auto qx2 = GetQX2Fnames(kCtx, GetQX2Folder(kBank), 3);
  EXPECT_EQ(names(qx2), (std::vector<std::string>{"c1.bin", "c2.bin"}));
  // Falling short is not reported as an error; a caller has to compare taken with the amount it
  // asked for.
  EXPECT_EQ(qx2.taken, 2u);
  auto locker = GetQXLockerFnames(kCtx, GetQXLockerFolder(kBank), 5000000);
  EXPECT_EQ(names(locker), (std::vector<std::string>{testing::kLocker01}));
  // Files are not divided: one worth 10000000 covers a request for 5000000.
  EXPECT_EQ(locker.taken, 10000000u);
}

TEST_F(OldCoinCountTest, PaidFilesThatStayedAreNeitherCountedNorTaken) {
  State s;
  // Entries are full paths, so the same file name in another folder is not affected.
  s.unmoved.insert((home_.QX("Bank") / "1.a").string());
  s.unmoved.insert((home_.QX2("Fracked") / "c3.bin").string());
  ASSERT_TRUE(SaveState(kCtx, s));
  const auto r = CheckMigration(kCtx);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->BriselCount, 10u);
  EXPECT_EQ(r->VelmarCount, 2u);
  // With 1.a skipped, a request for 1 is met by 2.b, although it is worth 2.
  auto qx = GetQXFnames(kCtx, GetQXFolder(kBank), 1);
  ASSERT_EQ(qx.paths.size(), 1u);
  EXPECT_EQ(qx.paths[0].filename(), "2.b");
}

TEST_F(OldCoinCountTest, FirstKindFilesAreWorthTheNumberBeforeTheFirstDotOfAnyName) {
  const fs::path dir = home_.path() / "first";
  // A name without a dot counts as a whole, so "4" is worth 4. "12a.b" is skipped because the part
  // before its dot is not purely a number.
  FakeHome::Write(dir, {"4", "6.txt", "7.e.txt", "8.bin", "10.x.y", "x9", ".5", "12a.b"});
  // 4 + 6 + 7 + 8 + 10: names without a leading number are skipped.
  EXPECT_EQ(CheckForQXCoins(kCtx, dir), 35u);
  // Names are ordered as text, which puts "10.x.y" before "4". Ten is short of 11, so the 4 is
  // added and 14 is taken.
  auto taken = GetQXFnames(kCtx, dir, 11);
  std::vector<std::string> names;
  for (const auto& p : taken.paths) names.push_back(p.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"10.x.y", "4"}));
  EXPECT_EQ(taken.taken, 14u);
}

TEST_F(OldCoinCountTest, LinksToCoinFilesAreNotCoinFiles) {
  fs::create_symlink(home_.QX("Bank") / "5.c", home_.QX("Bank") / "9.link");
  // Were the link followed or counted by its name, the sum would rise above 8.
  EXPECT_EQ(CheckForQXCoins(kCtx, GetQXFolder(kBank)), 8u);
}

TEST_F(OldCoinCountTest, DataIsTheFilesJoinedUpToTheLimit) {
  const std::vector<fs::path> two{home_.QX("Bank") / "1.a", home_.QX("Bank") / "2.b"};
  auto data = GetData(kCtx, two);
  ASSERT_TRUE(data);
  EXPECT_EQ(std::string(data->begin(), data->end()), FakeHome::Content("1.a") + FakeHome::Content("2.b"));

  const fs::path big = home_.path() / "big";
  fs::create_directories(big);
  // The stream is a temporary that closes at the end of the statement, so the bytes are written
  // out before GetData reads the file.
  std::ofstream(big / "a.bin", std::ios::binary) << std::string(kMaxPayBytes - 1, 'a');
  std::ofstream(big / "b.bin", std::ios::binary) << "b";
  std::ofstream(big / "c.bin", std::ios::binary) << "c";
  // The limit is inclusive: kMaxPayBytes - 1 and one more byte are accepted, while a further byte
  // fails the whole call instead of shortening the data.
  auto exact = GetData(kCtx, std::vector<fs::path>{big / "a.bin", big / "b.bin"});
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), kMaxPayBytes);
  auto over = GetData(kCtx, std::vector<fs::path>{big / "a.bin", big / "b.bin", big / "c.bin"});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().CodeOr(0), perror::ERROR_TOO_MANY_COINS);
  EXPECT_EQ(over.error().AsProgramError()->Message, "Too many coins. Try to select less of them");

  auto missing = GetData(kCtx, std::vector<fs::path>{big / "gone.bin"});
  ASSERT_FALSE(missing);
  // A file that cannot be read gives a plain error without a program code, which sets it apart
  // from the limit above.
  EXPECT_FALSE(missing.error().IsProgramError());
}

TEST_F(OldCoinCountTest, MovedFilesNeverReplaceOneAlreadySent) {
  const fs::path sent = root_.path() / kSentFolder;
  fs::create_directories(sent);
  // Occupies the name the moved file would get, the prefix and the file name joined by an
  // underscore. The move must then add ".1" and leave the older content alone.
  std::ofstream(sent / "QX_1.a") << "older";
  auto moved = MoveToSent(kCtx, "QX", home_.QX("Bank") / "1.a");
  ASSERT_TRUE(moved) << moved.error().Text();
  EXPECT_EQ(*moved, sent / "QX_1.a.1");
  EXPECT_EQ(testing::ReadText(sent / "QX_1.a"), "older");
  EXPECT_EQ(testing::ReadText(*moved), FakeHome::Content("1.a"));
  EXPECT_FALSE(fs::exists(home_.QX("Bank") / "1.a"));
}

}  // namespace
}  // namespace bd::chat::oldqxmigration
