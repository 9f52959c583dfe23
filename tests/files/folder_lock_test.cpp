#include "internal/files/folder_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace bd::files {
namespace {

namespace fs = std::filesystem;

class FolderLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "folder_lock_test_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Taken: a lock; refused: none; a failure fails the test.
  std::optional<FolderLock> Take() {
    auto taken = FolderLock::TryTake(dir_, ".lock");
    EXPECT_TRUE(taken) << taken.error().Text();
    return taken ? std::move(*taken) : std::nullopt;
  }

  // A child process that holds the lock until it is killed; -1 when it
  // could not take it.
  pid_t HolderProcess() {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      auto taken = FolderLock::TryTake(dir_, ".lock");
      const char got = taken && *taken ? 'y' : 'n';
      (void)::write(ready[1], &got, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char got = 'n';
    const bool told = ::read(ready[0], &got, 1) == 1;
    ::close(ready[0]);
    if (told && got == 'y') return pid;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }

  static void KillAndReap(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

  Path dir_;
};

TEST_F(FolderLockTest, OneHolderAtATimeAndTheFileIsPrivate) {
  {
    auto first = Take();
    ASSERT_TRUE(first);
    struct stat st{};
    ASSERT_EQ(::stat((dir_ / ".lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    // Another open file of the same process is refused as another
    // process would be.
    EXPECT_FALSE(Take());
    FolderLock moved = std::move(*first);
    first.reset();
    EXPECT_FALSE(Take()) << "a moved lock is still held";
  }
  EXPECT_TRUE(Take()) << "the lock goes with its holder";
  EXPECT_TRUE(fs::exists(dir_ / ".lock")) << "the file stays for the next taker";
}

TEST_F(FolderLockTest, ARefusedTakerChangesNothing) {
  std::ofstream(dir_ / ".lock") << "left by an earlier run";
  const auto past = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(dir_ / ".lock", past);
  const pid_t holder = HolderProcess();
  ASSERT_GT(holder, 0);
  EXPECT_FALSE(Take());
  KillAndReap(holder);
  std::ifstream in(dir_ / ".lock");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "left by an earlier run");
  EXPECT_EQ(fs::last_write_time(dir_ / ".lock"), past);
}

// A named pipe or a link put at the lock's name fails the start at once:
// its open neither waits for a writer nor follows the link.
TEST_F(FolderLockTest, ANamedPipeOrALinkAtItsNameIsRefusedAtOnce) {
  ASSERT_EQ(::mkfifo((dir_ / ".lock").c_str(), 0600), 0);
  auto pipe = FolderLock::TryTake(dir_, ".lock");
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error().Text(), "open " + (dir_ / ".lock").string() + ": not a regular file");
  fs::remove(dir_ / ".lock");
  std::ofstream(dir_ / "elsewhere") << "";
  fs::create_symlink(dir_ / "elsewhere", dir_ / ".lock");
  EXPECT_FALSE(FolderLock::TryTake(dir_, ".lock"));
}

TEST_F(FolderLockTest, AKilledHolderHoldsNothing) {
  const pid_t holder = HolderProcess();
  ASSERT_GT(holder, 0);
  EXPECT_FALSE(Take()) << "held by another process";
  KillAndReap(holder);
  EXPECT_TRUE(Take());
}

TEST_F(FolderLockTest, AProgramThatTheHolderStartsInheritsNothing) {
  pid_t sleeper = -1;
  {
    auto held = Take();
    ASSERT_TRUE(held);
    // The pipe's end closes in the child at its exec: reading the end of
    // it, the test knows that the child is the started program, no longer
    // a copy of this process that shares its open files.
    int exec[2];
    ASSERT_EQ(::pipe2(exec, O_CLOEXEC), 0);
    sleeper = ::fork();
    if (sleeper == 0) {
      ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(exec[1]);
    char none = 0;
    EXPECT_EQ(::read(exec[0], &none, 1), 0);
    ::close(exec[0]);
    ASSERT_GT(sleeper, 0);
  }
  // The started program runs on after its starter let the lock go.
  EXPECT_TRUE(Take());
  KillAndReap(sleeper);
}

TEST_F(FolderLockTest, HeldUntilExitOutlivesItsObject) {
  {
    auto held = Take();
    ASSERT_TRUE(held);
    std::move(*held).HoldUntilExit();
  }
  EXPECT_FALSE(Take());
}

TEST_F(FolderLockTest, AMissingFolderIsAnErrorNamingThePath) {
  auto taken = FolderLock::TryTake(dir_ / "gone", ".lock");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().Text(), "open " + (dir_ / "gone" / ".lock").string() + ": No such file or directory");
}

}  // namespace
}  // namespace bd::files
