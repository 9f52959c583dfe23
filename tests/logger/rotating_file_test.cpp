/*
 * Checks a log file that is renamed with a UTC time once the next write would pass its size limit,
 * may then be compressed, and has its old copies pruned by number and age. The tests write short
 * lines against tiny limits, move a fake clock and then look at the names and contents in a
 * temporary folder. Pruning reads the age of a copy from its name, so BackupName and BackupTime
 * have to agree on one format. GzipFile, the compression step, is also tested alone.
 */
#include "internal/logger/rotating_file.h"

#include <thread>

#include <gtest/gtest.h>

#include "internal/logger/gzip.h"
#include "tests/logger/test_util.h"

namespace bd::logger {
namespace {

using namespace testing;
using namespace std::chrono_literals;

class RotatingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseZonePlus3();  // rotated names must still carry UTC time
    clock_->set(Utc(2026, 12, 15, 20, 56, 36, 123));
  }

  // max is in bytes. The limits on number and age keep their defaults, which the pruning tests
  // below find to be five files and thirty days.
  RotatingFileOptions Opts(std::string name, bool compress, uint64_t max) {
    RotatingFileOptions o;
    o.path = dir_.path() / name;
    o.max_size = max;
    o.compress = compress;
    // Shares the clock with the fixture, so advancing it in a test changes the time the file sees.
    o.now = [c = clock_] { return c->now(); };
    return o;
  }

  TempDir dir_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
};

TEST(BackupName, IsTheStemTheUtcTimeAndTheExtension) {
  auto t = Utc(2026, 12, 15, 20, 56, 36, 123);
  // All parts have a fixed width and run from year to millisecond, so sorting the names of one log
  // as text sorts them by time.
  EXPECT_EQ(RotatingFile::BackupName("main", ".log", t), "main-2026-12-15T20-56-36.123.log");
  EXPECT_EQ(RotatingFile::BackupName("simple", ".log", Utc(2027, 1, 5, 3, 4, 5, 6)),
            "simple-2027-01-05T03-04-05.006.log");
}

TEST(BackupTime, ReadsTheTimeBackFromPlainAndCompressedNames) {
  auto t = Utc(2026, 12, 15, 20, 56, 36, 123);
  EXPECT_EQ(RotatingFile::BackupTime("main-2026-12-15T20-56-36.123.log", "main", ".log"), t);
  EXPECT_EQ(RotatingFile::BackupTime("main-2026-12-15T20-56-36.123.log.gz", "main", ".log"), t);
  // From here on the names must give no time: the current file, another log, an unfinished
  // compression, a blank in place of the T, a month 13 and plain words. Pruning relies on this to
  // leave foreign files alone.
  EXPECT_FALSE(RotatingFile::BackupTime("main.log", "main", ".log"));
  EXPECT_FALSE(RotatingFile::BackupTime("simple-2026-12-15T20-56-36.123.log", "main", ".log"));
  EXPECT_FALSE(RotatingFile::BackupTime("main-2026-12-15T20-56-36.123.log.gz.tmp", "main", ".log"));
  EXPECT_FALSE(RotatingFile::BackupTime("main-2026-12-15 20-56-36.123.log", "main", ".log"));
  EXPECT_FALSE(RotatingFile::BackupTime("main-2026-13-15T20-56-36.123.log", "main", ".log"));
  EXPECT_FALSE(RotatingFile::BackupTime("main-notatime.log", "main", ".log"));
}

TEST_F(RotatingFileTest, CreatesTheFileWithMode0600OnTheFirstLine) {
  // The constructor creates nothing on disk; the file appears with the first Write.
  RotatingFile f(Opts("simple.log", false, 100));
  EXPECT_FALSE(fs::exists(dir_.path() / "simple.log"));
  EXPECT_TRUE(f.Write("one\n"));
  EXPECT_EQ(ReadFile(dir_.path() / "simple.log"), "one\n");
  EXPECT_EQ(Mode(dir_.path() / "simple.log"), 0600u);
}

TEST_F(RotatingFileTest, RotatesWhenAWriteWouldExceedTheLimit) {
  RotatingFile f(Opts("simple.log", false, 10));
  EXPECT_TRUE(f.Write("12345\n"));  // 6 bytes
  EXPECT_TRUE(f.Write("1234\n"));   // 6 + 5 = 11 > 10: rotates first
  EXPECT_EQ(Names(dir_.path()),
            (std::vector<std::string>{"simple-2026-12-15T20-56-36.123.log", "simple.log"}));
  // The old content moves away under the new name, and the line that did not fit opens the fresh
  // file.
  EXPECT_EQ(ReadFile(dir_.path() / "simple-2026-12-15T20-56-36.123.log"), "12345\n");
  EXPECT_EQ(ReadFile(dir_.path() / "simple.log"), "1234\n");
  clock_->advance(1s);
  EXPECT_TRUE(f.Write("12345\n"));  // 5 + 6 = 11 > 10: rotates first
  EXPECT_EQ(Names(dir_.path()),
            (std::vector<std::string>{"simple-2026-12-15T20-56-36.123.log", "simple-2026-12-15T20-56-37.123.log",
                                      "simple.log"}));
  EXPECT_EQ(ReadFile(dir_.path() / "simple.log"), "12345\n");
}

TEST_F(RotatingFileTest, FillsExactlyToTheLimit) {
  // The limit itself is still allowed: 5 + 5 = 10 is not more than 10.
  RotatingFile f(Opts("simple.log", false, 10));
  EXPECT_TRUE(f.Write("1234\n"));
  EXPECT_TRUE(f.Write("1234\n"));  // exactly 10: no rotation
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"simple.log"}));
  EXPECT_EQ(ReadFile(dir_.path() / "simple.log"), "1234\n1234\n");
}

TEST_F(RotatingFileTest, ALineLongerThanTheLimitIsWrittenAloneInItsFile) {
  RotatingFile f(Opts("simple.log", false, 4));
  EXPECT_TRUE(f.Write("a\n"));
  // Nine bytes never fit a limit of 4. The earlier line is rotated away, and the long one is then
  // written whole, not cut or refused.
  EXPECT_TRUE(f.Write("too long\n"));
  EXPECT_EQ(ReadFile(dir_.path() / "simple.log"), "too long\n");
  EXPECT_EQ(ReadFile(dir_.path() / "simple-2026-12-15T20-56-36.123.log"), "a\n");
}

TEST_F(RotatingFileTest, AFullFileLeftByAnEarlierRunIsRotatedOnTheFirstLine) {
  // The size found on disk counts from the start: 8 + 4 = 12 is more than 10, so the file is
  // rotated before "new" is written.
  WriteFile(dir_.path() / "simple.log", "old old\n");
  RotatingFile f(Opts("simple.log", false, 10));
  EXPECT_TRUE(f.Write("new\n"));
  EXPECT_EQ(ReadFile(dir_.path() / "simple.log"), "new\n");
  EXPECT_EQ(ReadFile(dir_.path() / "simple-2026-12-15T20-56-36.123.log"), "old old\n");
}

TEST_F(RotatingFileTest, AnEarlierFileWithRoomIsAppendedTo) {
  // Here 4 + 4 = 8 stays within 10, so the earlier content is kept in place.
  WriteFile(dir_.path() / "simple.log", "old\n");
  RotatingFile f(Opts("simple.log", false, 10));
  EXPECT_TRUE(f.Write("new\n"));
  EXPECT_EQ(ReadFile(dir_.path() / "simple.log"), "old\nnew\n");
}

TEST_F(RotatingFileTest, TwoRotationsInOneMillisecondNeverReplaceAFile) {
  RotatingFile f(Opts("simple.log", false, 4));
  // Each line fills the limit of 4 bytes, so each further one rotates. The name ending in .123 is
  // taken the second time, and the time in the name moves on to .124 so that "aaa" is not
  // overwritten.
  EXPECT_TRUE(f.Write("aaa\n"));
  EXPECT_TRUE(f.Write("bbb\n"));
  EXPECT_TRUE(f.Write("ccc\n"));  // the clock has not moved
  EXPECT_EQ(Names(dir_.path()),
            (std::vector<std::string>{"simple-2026-12-15T20-56-36.123.log", "simple-2026-12-15T20-56-36.124.log",
                                      "simple.log"}));
  EXPECT_EQ(ReadFile(dir_.path() / "simple-2026-12-15T20-56-36.123.log"), "aaa\n");
  EXPECT_EQ(ReadFile(dir_.path() / "simple-2026-12-15T20-56-36.124.log"), "bbb\n");
  EXPECT_EQ(ReadFile(dir_.path() / "simple.log"), "ccc\n");
}

TEST_F(RotatingFileTest, CompressedRotatedFilesAreGzipOfTheOriginalLines) {
  // The lines have 11, 12 and 11 bytes, so any two neighbours make 23, more than 20, and each
  // write after the first rotates.
  RotatingFile f(Opts("main.log", true, 20));
  EXPECT_TRUE(f.Write("first line\n"));
  EXPECT_TRUE(f.Write("second line\n"));  // rotates "first line"
  // 36.123 plus 2.5 seconds gives the 38.623 in the second name.
  clock_->advance(2500ms);
  EXPECT_TRUE(f.Write("third line\n"));  // rotates "second line"
  EXPECT_EQ(Names(dir_.path()),
            (std::vector<std::string>{"main-2026-12-15T20-56-36.123.log.gz", "main-2026-12-15T20-56-38.623.log.gz",
                                      "main.log"}));
  auto first = dir_.path() / "main-2026-12-15T20-56-36.123.log.gz";
  EXPECT_TRUE(IsGzipFile(first));
  EXPECT_EQ(ReadGzip(first), "first line\n");
  EXPECT_EQ(ReadGzip(dir_.path() / "main-2026-12-15T20-56-38.623.log.gz"), "second line\n");
  EXPECT_EQ(Mode(first), 0600u);
  EXPECT_EQ(ReadFile(dir_.path() / "main.log"), "third line\n");
}

TEST_F(RotatingFileTest, PrunesToFiveRotatedFilesKeepingTheNewest) {
  RotatingFile f(Opts("simple.log", false, 4));
  for (int i = 0; i < 9; ++i) {
    EXPECT_TRUE(f.Write(std::to_string(i) + "..\n"));
    clock_->advance(1min);
  }
  // 8 rotations, of lines 0..7; the 5 newest (3..7) stay.
  auto names = Names(dir_.path());
  ASSERT_EQ(names.size(), 6u);
  for (int i = 3; i < 8; ++i) {
    // Line i is written at minute 56 + i but rotated by the next line, one minute later, hence the
    // + 1. For i = 3 this is minute 60, which Utc has to carry over to 21:00.
    auto name = RotatingFile::BackupName("simple", ".log", Utc(2026, 12, 15, 20, 56 + i + 1, 36, 123));
    EXPECT_EQ(ReadFile(dir_.path() / name), std::to_string(i) + "..\n") << name;
  }
  EXPECT_EQ(ReadFile(dir_.path() / "simple.log"), "8..\n");
}

TEST_F(RotatingFileTest, PrunesCompressedFilesToFiveToo) {
  RotatingFile f(Opts("main.log", true, 4));
  for (int i = 0; i < 8; ++i) {
    EXPECT_TRUE(f.Write(std::to_string(i) + "..\n"));
    clock_->advance(1s);
  }
  auto names = Names(dir_.path());
  ASSERT_EQ(names.size(), 6u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_TRUE(names[i].ends_with(".log.gz")) << names[i];
    EXPECT_EQ(ReadGzip(dir_.path() / names[i]), std::to_string(i + 2) + "..\n");
  }
  EXPECT_EQ(names[5], "main.log");
}

TEST_F(RotatingFileTest, PrunesFilesOlderThanThirtyDaysByTheTimeInTheirNames) {
  const auto now = clock_->now();
  // The two names lie one second on either side of thirty days, so a wrong comparison or unit
  // would show. The files themselves are created just now; only their names are old.
  const auto old_name = RotatingFile::BackupName("main", ".log", now - std::chrono::hours(24 * 30) - 1s);
  const auto young_name = RotatingFile::BackupName("main", ".log", now - std::chrono::hours(24 * 30) + 1s);
  // The content is no gzip data, which does not matter, as the file is deleted for its name alone.
  WriteFile(dir_.path() / (old_name + ".gz"), "x");
  WriteFile(dir_.path() / young_name, "young\n");
  // Its name holds no time, so it has no age and must stay. The file below has one that is far too
  // old, but belongs to another log.
  WriteFile(dir_.path() / "main-unrelated.log", "kept\n");
  WriteFile(dir_.path() / "simple-2000-01-01T00-00-00.000.log", "other base name\n");

  RotatingFile f(Opts("main.log", true, 1000));
  EXPECT_TRUE(f.Write("line\n"));  // the first line prunes what earlier runs left

  EXPECT_FALSE(fs::exists(dir_.path() / (old_name + ".gz")));
  EXPECT_FALSE(fs::exists(dir_.path() / young_name));  // compressed
  // An uncompressed copy left by an earlier run is compressed on the first line, and the plain
  // file is gone afterwards.
  EXPECT_EQ(ReadGzip(dir_.path() / (young_name + ".gz")), "young\n");
  EXPECT_TRUE(fs::exists(dir_.path() / "main-unrelated.log"));
  EXPECT_TRUE(fs::exists(dir_.path() / "simple-2000-01-01T00-00-00.000.log"));
}

TEST_F(RotatingFileTest, AgeIsCheckedAtEveryRotationWithTheInjectedClock) {
  RotatingFile f(Opts("simple.log", false, 4));
  EXPECT_TRUE(f.Write("aaa\n"));
  EXPECT_TRUE(f.Write("bbb\n"));  // rotation at t0
  ASSERT_EQ(Names(dir_.path()).size(), 2u);
  clock_->advance(std::chrono::hours(24 * 31));
  EXPECT_TRUE(f.Write("ccc\n"));  // rotation at t0 + 31 days: the first is too old
  // The line "bbb" was written at the same time as the first rotation, yet its file stays: age
  // counts from the rotation named in it, 31 days after 15 December, and not from when its lines
  // were written.
  EXPECT_EQ(Names(dir_.path()),
            (std::vector<std::string>{"simple-2027-01-15T20-56-36.123.log", "simple.log"}));
}

TEST_F(RotatingFileTest, WritesNothingAfterClose) {
  RotatingFile f(Opts("simple.log", false, 100));
  EXPECT_TRUE(f.Write("a\n"));
  f.Close();
  // After Close a write reports false and must not open the file again.
  EXPECT_FALSE(f.Write("b\n"));
  EXPECT_EQ(ReadFile(dir_.path() / "simple.log"), "a\n");
}

TEST_F(RotatingFileTest, ConcurrentWritersLoseAndInterleaveNothing) {
  // No limit by count or age here: every line must be found again.
  auto o = Opts("main.log", true, 2000);
  o.max_backups = 0;
  o.max_age_days = 0;
  RotatingFile f(o);
  constexpr int kThreads = 4, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        // Thread and number make each text unique, so a lost or doubled line can be told from the
        // rest, and the fixed tail shows a line that was cut.
        f.Write("thread " + std::to_string(t) + " line " + std::to_string(i) + " ................\n");
        // The clock moves 24 times in all, six for each thread, so rotations can fall into the
        // same millisecond and need names that step on.
        if (i % 50 == 0) clock_->advance(1ms);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::string all;
  for (const auto& name : Names(dir_.path())) {
    all += name.ends_with(".gz") ? ReadGzip(dir_.path() / name) : ReadFile(dir_.path() / name);
    if (name.ends_with(".gz")) {
      // The limit holds for the text before compression, so the unpacked size is compared.
      EXPECT_LE(ReadGzip(dir_.path() / name).size(), 2000u);
    }
  }
  auto lines = Lines(all);
  EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  // Threads mix their lines, so equal ones need not be neighbours, and std::unique finds only
  // neighbours. The right count without duplicates, each line of the right shape, means none was
  // lost.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(std::unique(lines.begin(), lines.end()), lines.end());
  for (const auto& l : lines) EXPECT_TRUE(l.starts_with("thread ") && l.ends_with(" ................")) << l;
}

TEST(GzipFile, MakesAStandardGzipFileAndLeavesNoTemporary) {
  TempDir dir;
  std::string big;
  // This makes 208890 bytes, far more than the lines the other tests compress.
  for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + "\n";
  WriteFile(dir.path() / "in.log", big);
  ASSERT_TRUE(GzipFile(dir.path() / "in.log", dir.path() / "in.log.gz"));
  EXPECT_EQ(ReadGzip(dir.path() / "in.log.gz"), big);
  EXPECT_TRUE(fs::exists(dir.path() / "in.log"));  // the caller removes it
  // Listing the folder shows that no helper file is left beside source and target.
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"in.log", "in.log.gz"}));
}

TEST(GzipFile, FailsForAMissingSourceAndLeavesNothing) {
  TempDir dir;
  // A failure must not leave an empty or partial target, which could later be taken for a finished
  // copy.
  EXPECT_FALSE(GzipFile(dir.path() / "missing.log", dir.path() / "missing.log.gz"));
  EXPECT_TRUE(Names(dir.path()).empty());
}

}  // namespace
}  // namespace bd::logger
