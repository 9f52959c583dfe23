/*
 * Runs the file layer on a real file system, in a new temporary folder for each test that needs
 * one. The rule behind most checks is that an operation either completes or leaves what was there
 * before, and that nothing is replaced except by a whole write. Failures are brought about with a
 * file size limit, a killed child process, named pipes and FaultEnv, which wraps the real layer
 * and fails chosen calls. Results are mostly checked with Get, Mode and std::filesystem, which do
 * not go through the layer under test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "internal/files/files.h"
#include "tests/support/fault_env.h"

namespace bd::files {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "files_test_XXXXXX").string();
    // mkdtemp writes the folder's real name over the X's, so it needs the string's own writable
    // buffer.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  Path P(const std::string& name) const { return dir_ / name; }

  static void Put(const Path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  // A missing file reads as an empty string here, so tests that expect absence ask fs::exists
  // instead.
  static std::string Get(const Path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static unsigned Mode(const Path& p) {
    struct stat st;
    // lstat looks at the entry itself, so a link would give its own mode and not that of the file
    // it names.
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
  }
  // Names of the folder's entries, sorted.
  std::vector<std::string> Entries() const { return Posix().List(dir_).value(); }

  // The span does not own its bytes. B("coin") points into a temporary string that lives until the
  // end of the full expression, so it may be passed to a call but not kept in a variable.
  static std::span<const uint8_t> B(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
  }

  Env& env_ = Posix();
  Path dir_;
};

// Limits the size of files this process may write, so that a write fails
// half-way as on a full disk.
class FileSizeLimit {
 public:
  // By default, a write past the limit raises SIGXFSZ, which ends the process. With the signal
  // ignored the write fails with an error that the layer can handle. The limit holds for the whole
  // process, so tests keep this object in a small block.
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lim = old_;
    // Just the soft limit is lowered. The hard one stays, which lets the destructor raise the
    // limit again without special rights.
    lim.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  // The limit is lifted before the signal handler comes back; in the other order a write in
  // between could kill the process.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int);
};

TEST_F(FilesTest, ListIsSortedByBytesAndHoldsFoldersToo) {
  for (const char* n : {"b", "B", "a.bin", "\xc3\xa9", "_x", "10", "9"}) Put(P(n), "x");
  fs::create_directory(P("Sub"));
  // The order is that of the byte values: digits, capitals, underscore, small letters, then bytes
  // above 0x7f. "10" comes before "9" because '1' is less than '9'.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"10", "9", "B", "Sub", "_x", "a.bin", "b", "\xc3\xa9"}));
  EXPECT_FALSE(env_.List(P("missing")));
}

// A link that leads nowhere exists, as the entry itself is what counts. A path that goes on below
// a plain file is absent. A name of 5000 characters is too long to be looked up, which is an error
// and not an answer.
TEST_F(FilesTest, ExistsTellsAbsenceFromAFailureToLook) {
  Put(P("f"), "x");
  fs::create_symlink(P("nowhere"), P("dangling"));
  EXPECT_TRUE(env_.Exists(P("f")).value());
  EXPECT_TRUE(env_.Exists(dir_).value());
  EXPECT_TRUE(env_.Exists(P("dangling")).value());
  EXPECT_FALSE(env_.Exists(P("missing")).value());
  EXPECT_FALSE(env_.Exists(P("f") / "child").value());
  // A failure to look is no absence.
  EXPECT_FALSE(env_.Exists(P(std::string(5000, 'n'))));
}

TEST_F(FilesTest, CreateExclusiveNeverReplaces) {
  ASSERT_TRUE(env_.CreateExclusive(P("c"), B("coin"), kFileMode));
  EXPECT_EQ(Get(P("c")), "coin");
  EXPECT_EQ(Mode(P("c")), 0600u);
  auto again = env_.CreateExclusive(P("c"), B("other"), kFileMode);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().Text().find("File exists"), std::string::npos);
  EXPECT_EQ(Get(P("c")), "coin");
  // Not through a link either.
  fs::create_symlink(P("target"), P("link"));
  EXPECT_FALSE(env_.CreateExclusive(P("link"), B("x"), kFileMode));
  EXPECT_FALSE(fs::exists(P("target")));
}

TEST_F(FilesTest, CreateExclusiveLeavesNoPartialFileWhenTheWriteFails) {
  const std::string big(439, 'z');
  {
    // 100 of the 439 bytes fit, so the failure comes after a part has been written.
    FileSizeLimit limit(100);
    EXPECT_FALSE(env_.CreateExclusive(P("c"), B(big), kFileMode));
  }
  EXPECT_FALSE(fs::exists(P("c")));
}

TEST_F(FilesTest, AProcessKilledWhileItWritesLeavesNothingUnderTheName) {
  // The child is killed by the file size limit half-way through the data,
  // as a crash would stop it.
  const std::string coin(439, 'c');
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child keeps the default action of SIGXFSZ, which also dumps core, so core files are
  // switched off first. It leaves through _exit, because a normal exit would run the test
  // program's own cleanup a second time.
  if (pid == 0) {
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    rlimit lim{100, 100};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    (void)Posix().CreateExclusive(P("coin"), B(coin), kFileMode);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child that ended normally was never stopped in its write, and the checks below would then
  // prove nothing.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the write went through: " << status;
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_FALSE(fs::exists(P("coin")));
  // The one entry left has a temporary name: the data is written there and takes the real name
  // when it is complete.
  const auto left = Entries();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(IsTemporaryName(left[0])) << left[0];
  EXPECT_TRUE(left[0].starts_with(".coin.tmp-")) << left[0];
}

TEST_F(FilesTest, ATemporaryFileTakesItsNameOnlyWhenRenamedIn) {
  auto tmp = env_.CreateTemporary(P("c"), B("coin"), kFileMode);
  ASSERT_TRUE(tmp) << tmp.error().Text();
  EXPECT_EQ(tmp->parent_path(), dir_);
  EXPECT_TRUE(IsTemporaryName(tmp->filename().string()));
  EXPECT_EQ(Get(*tmp), "coin");
  EXPECT_EQ(Mode(*tmp), 0600u);
  EXPECT_FALSE(fs::exists(P("c")));
  ASSERT_TRUE(env_.RenameNoReplace(*tmp, P("c")));
  EXPECT_EQ(Entries(), std::vector<std::string>{"c"});
  {
    // Two of the four bytes fit, and the part written has to be removed again.
    FileSizeLimit limit(2);
    EXPECT_FALSE(env_.CreateTemporary(P("d"), B("coin"), kFileMode));
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{"c"}) << "no partial temporary left";
}

// The form is a dot, the name of the target, ".tmp-" and exactly six characters. ".tmp-AbC123" has
// no target name, and the endings AbC12 and AbC1234 have five and seven characters.
TEST(TemporaryName, OnlyTheLayersOwnForm) {
  for (const char* name : {".c.tmp-AbC123", ".1.0.BTC.ppp.7.extra.0..bin.tmp-xxxxxx"}) {
    EXPECT_TRUE(IsTemporaryName(name)) << name;
  }
  for (const char* name : {"c.tmp-AbC123", ".tmp-AbC123", ".c.tmp-AbC12", ".c.tmp-AbC1234", ".encryption", "1.0.BTC"}) {
    EXPECT_FALSE(IsTemporaryName(name)) << name;
  }
}

TEST_F(FilesTest, WriteWholeReplacesInOneStep) {
  ASSERT_TRUE(env_.WriteWhole(P("w"), B("first"), kFileMode));
  ASSERT_TRUE(env_.WriteWhole(P("w"), B("second"), kFileMode));
  EXPECT_EQ(Get(P("w")), "second");
  EXPECT_EQ(Mode(P("w")), 0600u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"w"});

  const std::string big(5000, 'z');
  {
    // The new content fails at 1000 of 5000 bytes, while the old file is still untouched under its
    // name.
    FileSizeLimit limit(1000);
    EXPECT_FALSE(env_.WriteWhole(P("w"), B(big), kFileMode));
  }
  EXPECT_EQ(Get(P("w")), "second");
  EXPECT_EQ(Entries(), std::vector<std::string>{"w"});  // no temporary left
}

TEST_F(FilesTest, AppendCreatesNeverTruncatesAndTakesBackAShortWrite) {
  // Appending nothing still creates the file, and on an existing file it changes nothing.
  ASSERT_TRUE(env_.Append(P("log"), {}, kFileMode));
  EXPECT_EQ(Get(P("log")), "");
  ASSERT_TRUE(env_.Append(P("log"), B("one\r\n"), kFileMode));
  ASSERT_TRUE(env_.Append(P("log"), {}, kFileMode));
  ASSERT_TRUE(env_.Append(P("log"), B("two\r\n"), kFileMode));
  EXPECT_EQ(Get(P("log")), "one\r\ntwo\r\n");
  {
    // The log holds 10 bytes, so 5 of the line's 17 fit under the limit of 15. Those 5 must be cut
    // off again, or the next line would be joined to a broken one.
    FileSizeLimit limit(15);
    EXPECT_FALSE(env_.Append(P("log"), B("a line too long\r\n"), kFileMode));
  }
  EXPECT_EQ(Get(P("log")), "one\r\ntwo\r\n");
}

// The one read of the program's own files: whatever is put in place of a
// file (a named pipe that would block the opener for ever, a folder, a
// device, a link to anything) is refused at once, and so is a file over
// the limit.
TEST_F(FilesTest, ReadTakesOnlyARegularFileNotReachedThroughALink) {
  Put(P("file"), "content");
  ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0600), 0);
  fs::create_directory(P("folder"));
  fs::create_symlink(P("file"), P("link"));
  fs::create_symlink(P("fifo"), P("link-to-fifo"));
  fs::create_symlink(P("gone"), P("dangling"));
  Put(P("big"), std::string(11, 'x'));
  struct Case {
    Path path;
    std::string text;  // the refusal; empty: read
  };
  // Links are refused in the opening, so their text begins with "open"; the other refusals begin
  // with "read". "content" has 7 bytes and fits in the limit of 10, while "big" has 11.
  const std::vector<Case> cases{
      {P("file"), ""},
      {P("fifo"), "read " + P("fifo").string() + ": not a regular file"},
      {P("folder"), "read " + P("folder").string() + ": not a regular file"},
      {"/dev/zero", "read /dev/zero: not a regular file"},
      {P("link"), "open " + P("link").string() + ": a link, which is not followed"},
      {P("link-to-fifo"), "open " + P("link-to-fifo").string() + ": a link, which is not followed"},
      {P("dangling"), "open " + P("dangling").string() + ": a link, which is not followed"},
      {P("big"), "read " + P("big").string() + ": larger than 10 bytes"},
  };
  for (const auto& c : cases) {
    auto got = env_.Read(c.path, 10);
    if (c.text.empty()) {
      ASSERT_TRUE(got) << c.path << ": " << got.error().Text();
      EXPECT_EQ(std::string(got->begin(), got->end()), "content");
      continue;
    }
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().Text(), c.text);
    // A caller can tell a file over the limit from the other refusals, so IsTooLarge must hold for
    // that case alone.
    EXPECT_EQ(IsTooLarge(got.error()), c.path == P("big")) << c.path;
  }
  // Without a limit of its own a read takes up to the layer's.
  EXPECT_TRUE(env_.Read(P("big")));
  // A path that a user names may end in a link.
  EXPECT_TRUE(env_.ReadRegular(P("link"), 10));
  // Following the link is allowed here, but what it leads to must still be a regular file.
  EXPECT_FALSE(env_.ReadRegular(P("link-to-fifo"), 10));
}

TEST_F(FilesTest, ReadPartTakesBytesOfAFileOfAnySizeFromAnOffset) {
  // The first line takes 12 bytes, the x's run from 12 to 111 and "last" from 112 to 115, 116
  // bytes in all. From offset 110 there are 6 bytes left, "xxlast". An offset at the end or beyond
  // it gives nothing and is no error.
  Put(P("long"), "first line\r\n" + std::string(100, 'x') + "last");
  Put(P("short"), "one");
  // Returns the error's text when a read fails, so that a failed comparison shows the reason.
  auto text = [](const perror::Result<Bytes>& b) { return b ? std::string(b->begin(), b->end()) : b.error().Text(); };
  EXPECT_EQ(text(env_.ReadPart(P("long"), 0, 12)), "first line\r\n");
  EXPECT_EQ(text(env_.ReadPart(P("long"), 6, 4)), "line");
  EXPECT_EQ(text(env_.ReadPart(P("long"), 110, 100)), "xxlast") << "fewer at the end";
  EXPECT_EQ(text(env_.ReadPart(P("long"), 116, 10)), "");
  EXPECT_EQ(text(env_.ReadPart(P("long"), 5000, 10)), "");
  EXPECT_EQ(text(env_.ReadPart(P("short"), 0, 12)), "one");
  ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0600), 0);
  fs::create_symlink(P("short"), P("link"));
  EXPECT_FALSE(env_.ReadPart(P("fifo"), 0, 12));
  EXPECT_FALSE(env_.ReadPart(P("link"), 0, 12));
}

TEST_F(FilesTest, AStampChangesWithEveryWriteAndWithAFilePutInPlace) {
  // A missing file has no stamp, which is a successful answer and not an error.
  EXPECT_EQ(env_.StampOf(P("f")).value(), std::nullopt);
  ASSERT_TRUE(env_.Append(P("f"), B("one"), kFileMode));
  const auto first = env_.StampOf(P("f")).value();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Size, 3u);
  EXPECT_EQ(env_.StampOf(P("f")).value(), first) << "looking changes nothing";
  ASSERT_TRUE(env_.Append(P("f"), B("two"), kFileMode));
  const auto second = env_.StampOf(P("f")).value();
  EXPECT_NE(second, first);
  EXPECT_EQ(second->Size, 6u);
  // The same size, written in a file of its own and renamed in.
  ASSERT_TRUE(env_.WriteWhole(P("f"), B("onetwo"), kFileMode));
  // The size is 6 bytes both times, so the stamp has to differ in something else. The content was
  // written to a new file, which has its own inode.
  EXPECT_NE(env_.StampOf(P("f")).value(), second);
  // A link is stamped itself, never what it names.
  fs::create_symlink(P("f"), P("link"));
  EXPECT_NE(env_.StampOf(P("link")).value()->Inode, env_.StampOf(P("f")).value()->Inode);
}

// Writing never opens a named pipe to wait for its reader either, nor
// copies from one.
TEST_F(FilesTest, NoWriteOrCopyWaitsOnANamedPipe) {
  ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0600), 0);
  // With no reader, a plain open for writing would block here and the test would hang.
  EXPECT_FALSE(env_.Append(P("fifo"), B("line\r\n"), kFileMode));
  EXPECT_FALSE(env_.Copy(P("fifo"), P("copy"), kFileMode));
  EXPECT_FALSE(fs::exists(P("copy")));
  // With a reader there, an append still writes only into a regular file.
  const int reader = ::open(P("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  // A non-blocking open for reading succeeds at once, even without a writer. From here on an open
  // for writing would succeed too, so the refusal has to come from a look at the kind of file.
  ASSERT_GE(reader, 0);
  auto appended = env_.Append(P("fifo"), B("line\r\n"), kFileMode);
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().Text(), "write " + P("fifo").string() + ": not a regular file");
  char buf[8];
  // read gives 0 when no writer is left and -1 when one is open but has sent nothing; a positive
  // number would mean that data got through.
  EXPECT_LE(::read(reader, buf, sizeof buf), 0) << "nothing reached the pipe";
  ::close(reader);
  // Replacing a file whole renames over what is there without opening it.
  ASSERT_TRUE(env_.WriteWhole(P("fifo"), B("now a file"), kFileMode));
  EXPECT_EQ(Get(P("fifo")), "now a file");
}

TEST_F(FilesTest, RenameNeverReplacesFilesOrFolders) {
  Put(P("a"), "A");
  Put(P("b"), "B");
  EXPECT_FALSE(env_.RenameNoReplace(P("a"), P("b")));
  EXPECT_EQ(Get(P("a")), "A");
  EXPECT_EQ(Get(P("b")), "B");

  fs::create_directory(P("w1"));
  fs::create_directory(P("w2"));
  Put(P("w1") / "coin", "1");
  // The target is an empty folder, which a plain rename would replace without an error.
  EXPECT_FALSE(env_.RenameNoReplace(P("w1"), P("w2")));
  EXPECT_TRUE(fs::exists(P("w1") / "coin"));

  ASSERT_TRUE(env_.RenameNoReplace(P("a"), P("c")));
  EXPECT_FALSE(fs::exists(P("a")));
  EXPECT_EQ(Get(P("c")), "A");
  ASSERT_TRUE(env_.RenameNoReplace(P("w1"), P("w3")));
  EXPECT_TRUE(fs::exists(P("w3") / "coin"));
}

TEST_F(FilesTest, CopyIsExclusiveAndCompleteOrAbsent) {
  const std::string content(200000, 'q');
  Put(P("src"), content);
  ASSERT_TRUE(env_.Copy(P("src"), P("dst"), kFileMode));
  EXPECT_EQ(Get(P("dst")), content);
  EXPECT_EQ(Mode(P("dst")), 0600u);

  Put(P("other"), "keep");
  EXPECT_FALSE(env_.Copy(P("src"), P("other"), kFileMode));
  EXPECT_EQ(Get(P("other")), "keep");

  {
    // Half of the 200000 bytes fit, so the copy fails in the middle and its partial file must go.
    FileSizeLimit limit(100000);
    EXPECT_FALSE(env_.Copy(P("src"), P("partial"), kFileMode));
  }
  EXPECT_FALSE(fs::exists(P("partial")));
  EXPECT_EQ(Get(P("src")), content);
  EXPECT_FALSE(env_.Copy(P("missing"), P("x"), kFileMode));
  // The source has to be opened before the target is created, or a missing source would leave an
  // empty file behind, unless it is removed again.
  EXPECT_FALSE(fs::exists(P("x")));
}

TEST_F(FilesTest, RemoveMkDirAndRemoveAll) {
  ASSERT_TRUE(env_.MkDir(P("d"), kDirMode));
  EXPECT_EQ(Mode(P("d")), 0700u);
  EXPECT_FALSE(env_.MkDir(P("d"), kDirMode));
  EXPECT_FALSE(env_.MkDir(P("x") / "y", kDirMode));  // no parents

  Put(P("d") / "f", "x");
  EXPECT_FALSE(env_.Remove(P("d")));  // not empty
  ASSERT_TRUE(env_.Remove(P("d") / "f"));
  ASSERT_TRUE(env_.Remove(P("d")));
  // Remove fails on what is already gone, whereas RemoveAll below succeeds on it.
  EXPECT_FALSE(env_.Remove(P("d")));

  fs::create_directories(P("t") / "u" / "v");
  Put(P("t") / "u" / "f", "x");
  Put(P("keep"), "k");
  fs::create_symlink(P("keep"), P("t") / "link");
  ASSERT_TRUE(env_.RemoveAll(P("t")));
  EXPECT_FALSE(fs::exists(P("t")));
  EXPECT_EQ(Get(P("keep")), "k");  // links are not followed
  EXPECT_TRUE(env_.RemoveAll(P("t")));
}

TEST_F(FilesTest, RenameToFreeNamePicksTheFirstFreeName) {
  fs::create_directory(P("Trash"));
  Put(P("Trash") / "n", "old");
  Put(P("Trash") / "n.1", "older");
  Put(P("x"), "new");
  auto to = RenameToFreeName(env_, P("x"), P("Trash"), "n");
  ASSERT_TRUE(to);
  // "n" and "n.1" are taken, so the first free number is 2. With "m" below, the plain name is free
  // and gets no number.
  EXPECT_EQ(*to, P("Trash") / "n.2");
  EXPECT_EQ(Get(P("Trash") / "n"), "old");
  EXPECT_EQ(Get(P("Trash") / "n.1"), "older");
  EXPECT_EQ(Get(P("Trash") / "n.2"), "new");

  Put(P("y"), "y");
  EXPECT_EQ(RenameToFreeName(env_, P("y"), P("Trash"), "m").value(), P("Trash") / "m");
  // A failure other than a taken name is final.
  EXPECT_FALSE(RenameToFreeName(env_, P("gone"), P("Trash"), "z"));
  // "m" exists in Trash since the move above, so what fails here is the missing target folder.
  // Trying further numbers could not help.
  EXPECT_FALSE(RenameToFreeName(env_, P("Trash") / "m", P("NoSuchFolder"), "m"));
}

TEST_F(FilesTest, FaultEnvFailsChosenCallsAndCountsThem) {
  FaultEnv fault(env_);
  // The calls of each operation are counted from 1, so the first create goes through and the
  // second fails.
  fault.FailNth(Op::Create, 2);
  EXPECT_TRUE(fault.CreateExclusive(P("1"), B("x"), kFileMode));
  auto second = fault.CreateExclusive(P("2"), B("x"), kFileMode);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Text(), "injected fault: create " + P("2").string());
  EXPECT_FALSE(fs::exists(P("2")));  // a failed call does nothing
  EXPECT_TRUE(fault.CreateExclusive(P("3"), B("x"), kFileMode));
  // The failed call is counted as well.
  EXPECT_EQ(fault.Calls(Op::Create), 3);

  fault.FailPath(Op::Rename, "Trash");
  fs::create_directory(P("Trash"));
  EXPECT_FALSE(fault.RenameNoReplace(P("1"), P("Trash") / "1"));
  EXPECT_TRUE(fs::exists(P("1")));
  // The rule for "Trash" does not match these two paths, so the same file can be renamed elsewhere
  // while the rule is in force.
  EXPECT_TRUE(fault.RenameNoReplace(P("1"), P("4")));

  fault.Clear();
  EXPECT_TRUE(fault.List(dir_));
  EXPECT_EQ(fault.Calls(Op::List), 1);

  // Makes fault the current layer while the guard lives. The guard is declared after fault and so
  // is destroyed before it.
  ScopedEnv guard(fault);
  EXPECT_EQ(&Current(), &fault);
}

TEST_F(FilesTest, FaultEnvCanCrashAWholeWriteBeforeItsRename) {
  FaultEnv fault(env_);
  ASSERT_TRUE(fault.WriteWhole(P("f"), B("old"), kFileMode));
  // This sets what a failing whole write leaves behind; which call fails is still chosen by
  // FailNth. The write above was already counted as the first, so the next one is the second.
  fault.CrashBeforeRename(true);
  fault.FailNth(Op::WriteWhole, 2);
  ASSERT_FALSE(fault.WriteWhole(P("f"), B("new content"), kFileMode));
  EXPECT_EQ(Get(P("f")), "old");
  // The leftover has the form of a temporary name, with "crash1" as its six characters.
  EXPECT_EQ(Entries(), (std::vector<std::string>{".f.tmp-crash1", "f"}));
  EXPECT_EQ(Get(P(".f.tmp-crash1")), "new content");
  EXPECT_EQ(Mode(P(".f.tmp-crash1")), kFileMode);
  // The crash setting is still on, but the third call is not chosen to fail, so it goes through.
  EXPECT_TRUE(fault.WriteWhole(P("f"), B("third"), kFileMode));
  EXPECT_EQ(Get(P("f")), "third");
}

TEST_F(FilesTest, FaultEnvCanCrashAnAppendInTheMiddle) {
  FaultEnv fault(env_);
  ASSERT_TRUE(fault.Append(P("f"), B("old\n"), kFileMode));
  fault.FailNth(Op::Append, 2);
  ASSERT_FALSE(fault.Append(P("f"), B("new line\n"), kFileMode));
  EXPECT_EQ(Get(P("f")), "old\n") << "a failing call does nothing";
  fault.CrashMidAppend(true);
  // The failed call counted as the second, so the next append is the third.
  fault.FailNth(Op::Append, 3);
  ASSERT_FALSE(fault.Append(P("f"), B("new line\n"), kFileMode));
  // The data has 9 bytes and half of that, rounded down, is 4: "new ". Unlike a failed write in
  // the real layer, this part stays, as after a crash.
  EXPECT_EQ(Get(P("f")), "old\nnew ") << "the crash's leftover: half of the data";
}

TEST(CurrentEnv, IsThePosixOneByDefault) { EXPECT_EQ(&Current(), &Posix()); }

}  // namespace
}  // namespace bd::files
