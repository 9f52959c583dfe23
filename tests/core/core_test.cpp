/*
 * Exercises how the program prepares its root folder, takes the lock on it, refreshes templates,
 * and reports an error that ends it. The TempRoot tests each work in a scratch folder of their
 * own, and those that need a root point config::ROOT_PATH into it before calling the code. That
 * setting and FatalError belong to the whole process, so a value set by one test is still there
 * for the next. Exits are tried in a child process, since ExitError does not return.
 */
#include "internal/core/core.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "internal/config/config.h"
#include "internal/logger/logger.h"

namespace bd::core {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Spit(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

class TempRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart and the test name keeps the tests of one run apart.
    // A folder left by an ended run whose id came round again is cleared first, so each test
    // starts empty.
    dir_ = fs::temp_directory_path() /
           ("bd-core-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(TempRoot, CreateRootFolderMakesRootAndTemplatesPrivate) {
  config::ROOT_PATH.set((dir_ / "brisel_desktop").string());
  ASSERT_TRUE(CreateRootFolder());
  struct stat st{};
  ASSERT_EQ(::stat((dir_ / "brisel_desktop" / "Templates").c_str(), &st), 0);
  // st_mode carries the file type too; the mask leaves the nine permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(CreateRootFolder()) << "a second run finds both folders and does nothing";
}

TEST_F(TempRoot, LockRootFolderMakesTheRootAndKeepsASecondTakerOut) {
  const fs::path root = dir_ / "brisel_desktop";
  config::ROOT_PATH.set(root.string());
  auto first = LockRootFolder();
  // The result has two layers: the outer one fails when the lock could not be tried at all, the
  // inner bool tells whether it was taken.
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_TRUE(*first);
  struct stat st{};
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_regular_file(root / ".lock"));
  // Held by this process until it ends: any other taker, a second start
  // of this code included, is refused.
  auto second = LockRootFolder();
  // Being refused is a normal outcome, not an error: the outer layer holds a value and that value
  // is false.
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_FALSE(*second);
  EXPECT_EQ(RootFolderInUseText(root),
            "Another wallet process is using the root folder " + root.string() + "; this one ends without changing it");
}

TEST_F(TempRoot, LockRootFolderFailsWhereTheRootCannotBeMade) {
  // The parent "no" does not exist and is not made on the way, so the failure is that of creating
  // the folder.
  config::ROOT_PATH.set((dir_ / "no" / "brisel_desktop").string());
  auto r = LockRootFolder();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().CodeOr(0), perror::ERROR_FAILED_TO_CREATE_DIRECTORY);
  // A plain file at the root's path does not stop the folder step, as the MkDir test below shows.
  // The failure comes one step later, when .lock is opened beneath a file, hence the different
  // code.
  Spit(dir_ / "file", "x");
  config::ROOT_PATH.set((dir_ / "file").string());
  auto onAFile = LockRootFolder();
  ASSERT_FALSE(onAFile);
  EXPECT_EQ(onAFile.error().CodeOr(0), perror::ERROR_FILESYSTEM);
  EXPECT_NE(onAFile.error().Text().find("Failed to lock the root folder: open " + (dir_ / "file" / ".lock").string()),
            std::string::npos)
      << onAFile.error().Text();
}

TEST_F(TempRoot, MkDirFailsWith4099WhenTheParentIsMissingAndIgnoresAFile) {
  auto r = MkDir({}, dir_ / "no" / "such");
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().IsProgramError());
  EXPECT_EQ(r.error().AsProgramError()->Code, perror::ERROR_FAILED_TO_CREATE_DIRECTORY);
  // rfind with position 0 can match at the start alone, so this is a prefix test; the system's
  // reason after it is left open.
  EXPECT_EQ(r.error().AsProgramError()->Message.rfind("Failed to create folder: ", 0), 0u);
  Spit(dir_ / "file", "x");
  EXPECT_TRUE(MkDir({}, dir_ / "file"));
}

TEST_F(TempRoot, UpdateAssetsCopiesNewReplacesChangedAndKeepsTheRest) {
  fs::path src = dir_ / "backassets", dst = dir_ / "Templates";
  fs::create_directories(src);
  fs::create_directories(dst);
  Spit(src / "new.txt", "new");
  Spit(src / "same.txt", "same");
  Spit(src / "changed.txt", "fresh");
  Spit(dst / "same.txt", "same");
  // The old text is longer than the new one, 13 bytes against 5. A copy that did not truncate
  // would leave "fresh content" here.
  Spit(dst / "changed.txt", "stale content");
  Spit(dst / "own.txt", "mine");
  // Both copies read "same", so the text could not reveal a needless rewrite. With the time set
  // back an hour, a rewrite would show as a newer time.
  auto old_time = fs::last_write_time(dst / "same.txt") - std::chrono::hours(1);
  fs::last_write_time(dst / "same.txt", old_time);

  UpdateAssetsFrom(src, dst);

  EXPECT_EQ(Slurp(dst / "new.txt"), "new");
  EXPECT_EQ(Slurp(dst / "changed.txt"), "fresh");
  EXPECT_EQ(Slurp(dst / "own.txt"), "mine");
  EXPECT_EQ(fs::last_write_time(dst / "same.txt"), old_time) << "an equal template is not touched";
}

TEST_F(TempRoot, MissingAssetsFolderIsOnlyAWarning) {
  // Nothing is returned to check, so the sign of a harmless return is that the target folder is
  // still empty.
  UpdateAssetsFrom(dir_ / "missing", dir_);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST(ExitErrorLine, CodedAndPlainErrors) {
  EXPECT_EQ(ExitErrorLine(perror::New(4099, "Failed to create folder: denied")),
            "{\"code\":4099,\"message\":\"Failed to create folder: denied\",\"details\":null}\n");
  // An error without a code of its own goes out as 4100, with "Internal Error: " put before its
  // text.
  EXPECT_EQ(ExitErrorLine(perror::Plain("user: unknown userid 5")),
            "{\"code\":4100,\"message\":\"Internal Error: user: unknown userid 5\",\"details\":null}\n");
}

TEST(ExitErrorDeath, PrintsOneLineAndExitsWithOne) {
  // The empty pattern accepts whatever the child prints, so the exit status decides here; the
  // line's format is held by the ExitErrorLine test.
  EXPECT_EXIT(ExitError(perror::New(4096, "Log directory doesn't exist")), ::testing::ExitedWithCode(1),
              "");
}

TEST(ExitErrorDeath, WritesTheWaitingLogLinesFirst) {
  // mkdtemp writes the final name over the X's, so it needs a mutable buffer. The folder is made
  // before the child is forked, which lets the parent read the child's log; in the "threadsafe"
  // death test style the child would run this line again and get another folder.
  std::string tmpl = (fs::temp_directory_path() / "bd-core-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  // With an hour between flushes, the timer cannot be what brings the debug line to disk before
  // the exit. Status 3 marks a logger that did not start, so that cannot pass for the expected 1.
  EXPECT_EXIT(
      {
        logger::Options o;
        o.flush_interval = std::chrono::hours(1);
        if (!logger::Init(dir.string(), false, o)) std::_Exit(3);
        logger::L({}).Debug("what led to the end");
        ExitError(perror::New(4185, "Failed to listen"));
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_TRUE(Slurp(dir / "main.log").ends_with("  what led to the end\n")) << Slurp(dir / "main.log");
  fs::remove_all(dir);
}

TEST(StartupError, LastFailureStays) {
  // The second call replaces the first error, so 4165 is what remains, not 4101.
  SetError(perror::New(4101, "first"));
  SetError(perror::New(4165, "second"));
  auto e = FatalError.get();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->CodeOr(0), 4165);
}

}  // namespace
}  // namespace bd::core
