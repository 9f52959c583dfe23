/*
 * Runs the process-wide logger in a temporary folder and reads back what it wrote. A call goes
 * through L, which takes the logger of the context or else the process-wide one, and ends in
 * main.log and the console, and above debug level in simple.log too. Debug lines wait in a buffer
 * until an info line, Flush, a full buffer, the interval, Shutdown or process exit sends them on.
 * Since that state is shared by the process, the fixture calls Shutdown before and after each of
 * its tests, and it fixes zone and clock so that whole lines can be compared.
 */
#include "internal/logger/logger.h"

#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "internal/perror/codes.h"
#include "tests/logger/test_util.h"

namespace bd::logger {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// A routine that logs on behalf of its caller, as the server agent does.
void LogOnBehalf(const Context& ctx, std::string_view what,
                 std::source_location caller = std::source_location::current()) {
  // The default argument is evaluated where LogOnBehalf is called, so ChangeDeep receives the line
  // of that caller and not this one.
  L(ctx).ChangeDeep(caller).Infof("on behalf: %s", std::string(what));
}

// Stands in for the console. The logger may write to it from another thread while a test reads, so
// text and writes are touched only under mu, and get returns a copy made under the lock.
struct Captured {
  std::mutex mu;
  std::string text;
  int writes = 0;
  std::string get() {
    std::lock_guard l(mu);
    return text;
  }
  int count() {
    std::lock_guard l(mu);
    return writes;
  }
};

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Ends whatever an earlier test in the same process left running; the tests of the state
    // before Init depend on it.
    Shutdown();
    UseZonePlus3();
    // 2027-01-05 09:04:05.678 UTC is 12:04:05.678 local.
    clock_->set(Utc(2027, 1, 5, 9, 4, 5, 678));
  }
  void TearDown() override { Shutdown(); }

  Options Opts() {
    Options o;
    // The callbacks hold shared pointers and not the fixture itself, so clock and console stay
    // alive for as long as the logger keeps the options.
    o.now = [c = clock_] { return c->now(); };
    o.console = [c = console_](std::string_view line) {
      std::lock_guard l(c->mu);
      c->text.append(line);
      ++c->writes;
    };
    // Only the cases that are about the interval wait for it.
    o.flush_interval = 1h;
    return o;
  }
  // The true turns on the copy to the console callback.
  void Start(Options o) { ASSERT_TRUE(Init(dir_.path().string(), true, std::move(o))); }
  void Start() { Start(Opts()); }

  std::string Main() { return ReadFile(dir_.path() / "main.log"); }
  std::string Simple() { return ReadFile(dir_.path() / "simple.log"); }
  // The caller as main.log shows it, with folder and file name fixed in the text: moving or
  // renaming this source breaks the expectations built on it.
  static std::string Here(int line) { return "logger/logger_test.cpp:" + std::to_string(line); }

  // TearDown runs before the members are destroyed, so the logger is shut down before this folder
  // goes away.
  TempDir dir_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<Captured> console_ = std::make_shared<Captured>();
  // Carries no logger, which makes L fall back to the process-wide one.
  Context none_;
};

TEST_F(LoggerTest, LinesWithoutContextHaveTwoBlanksBeforeTheMessage) {
  Start();
  // __LINE__ and the logging call must share one source line, or the number expected below no
  // longer matches the number logged.
  int line = __LINE__; L(none_).Infof("Wallet %s has %d coins", std::string("Default"), 3);
  const std::string main_line = "2027-01-05 12:04:05.678 INFO " + Here(line) + "  Wallet Default has 3 coins\n";
  EXPECT_EQ(Main(), main_line);
  EXPECT_EQ(console_->get(), main_line);
  EXPECT_EQ(Simple(), "Jan  5 12:04:05.678 INFO  Wallet Default has 3 coins\n");
}

TEST_F(LoggerTest, FieldsFromWithStandBeforeTheMessageJoinedByCommas) {
  Start();
  auto one = std::make_shared<const Ilogger>(L(none_).With("rqid", "import-0123456789ab"));
  Context ctx{one};
  int line1 = __LINE__; L(ctx).Warnf("first");
  // With returns a new logger and leaves the one it is called on alone; the last check of this
  // test relies on that.
  Context two{std::make_shared<const Ilogger>(one->With("wallet", "Default"))};
  // 1001 ms takes 05.678 to 06.679, so both the second and the millisecond of the next stamp
  // change.
  clock_->advance(1001ms);
  int line2 = __LINE__; L(two).Errorf("second");
  EXPECT_EQ(Main(), "2027-01-05 12:04:05.678 WARN " + Here(line1) + " import-0123456789ab first\n" +
                        "2027-01-05 12:04:06.679 ERROR " + Here(line2) + " import-0123456789ab,Default second\n");
  EXPECT_EQ(Simple(),
            "Jan  5 12:04:05.678 WARN import-0123456789ab first\n"
            "Jan  5 12:04:06.679 ERROR import-0123456789ab,Default second\n");
  EXPECT_EQ(one->Fields(), (std::vector<std::string>{"import-0123456789ab"}));
}

TEST_F(LoggerTest, ProcessWideLoggerCarriesTheLineSeparatorAndWithDoesNot) {
  EXPECT_EQ(L(none_).Ls, "\r\n");  // before Init too
  Start();
  EXPECT_EQ(L(none_).Ls, "\r\n");
  // A logger made by With starts with an empty Ls, while one made by ChangeDeep carries it over.
  EXPECT_EQ(L(none_).With("k", "v").Ls, "");
  EXPECT_EQ(L(none_).ChangeDeep(std::source_location::current()).Ls, "\r\n");
}

TEST_F(LoggerTest, DebugGoesToMainAndConsoleOnlyTheOthersToAllThree) {
  Start();
  L(none_).Debug("d1");
  L(none_).Debugf("d2 %d", 2);
  L(none_).Info("i");
  L(none_).Infof("i2");
  L(none_).Warnf("w");
  L(none_).Errorf("e");
  // Reduces each line to its level and last word, so "d2 2" at debug level becomes "DEBUG:2".
  // level_at is the width of the stamp and its blank: 23 + 1 = 24 in main.log, 19 + 1 = 20 in
  // simple.log.
  auto levels = [](const std::string& text, size_t level_at) {
    std::vector<std::string> out;
    for (const auto& l : Lines(text)) {
      auto rest = l.substr(level_at);
      out.push_back(rest.substr(0, rest.find(' ')) + ":" + l.substr(l.rfind(' ') + 1));
    }
    return out;
  };
  const std::vector<std::string> all = {"DEBUG:d1", "DEBUG:2", "INFO:i", "INFO:i2", "WARN:w", "ERROR:e"};
  EXPECT_EQ(levels(Main(), 24), all);
  EXPECT_EQ(levels(console_->get(), 24), all);
  EXPECT_EQ(levels(Simple(), 20), (std::vector<std::string>{"INFO:i", "INFO:i2", "WARN:w", "ERROR:e"}));
}

TEST_F(LoggerTest, APercentSignWithoutArgumentsIsWrittenUnchanged) {
  Start();
  // Without arguments the text is not read as a format, so "%%" stays two signs. With arguments it
  // is, and "%d%%" becomes "100%".
  L(none_).Infof("100% done, %s %d %%");
  L(none_).Info("50% of %s");
  L(none_).Infof("%d%% of %s", 100, std::string("coins"));
  EXPECT_EQ(Simple(),
            "Jan  5 12:04:05.678 INFO  100% done, %s %d %%\n"
            "Jan  5 12:04:05.678 INFO  50% of %s\n"
            "Jan  5 12:04:05.678 INFO  100% of coins\n");
}

TEST_F(LoggerTest, AMalformedFormatWithArgumentsWritesTheFormat) {
  Start();
  // The lone percent sign is no valid conversion. The line must still come out, with the format as
  // its text and the argument dropped, and the call must not throw.
  L(none_).Infof("broken %", 1);
  EXPECT_EQ(Simple(), "Jan  5 12:04:05.678 INFO  broken %\n");
}

TEST_F(LoggerTest, ChangeDeepNamesTheGivenCaller) {
  Start();
  int line = __LINE__; LogOnBehalf(none_, "wallet");
  EXPECT_EQ(Main(), "2027-01-05 12:04:05.678 INFO " + Here(line) + "  on behalf: wallet\n");
}

TEST_F(LoggerTest, ChangeDeepSurvivesWithAndKeepsFields) {
  Start();
  auto base = L(none_).With("rqid", "x-1");
  int line = __LINE__; auto deep = base.ChangeDeep(std::source_location::current());
  // The caller set by ChangeDeep passes on to the logger With returns, so the line logged is the
  // one where current() was evaluated and not this one.
  deep.With("k", "v").Infof("m");
  EXPECT_EQ(Main(), "2027-01-05 12:04:05.678 INFO " + Here(line) + " x-1,v m\n");
}

TEST_F(LoggerTest, SetContextAddsARequestIdToTheProcessWideLogger) {
  Start();
  Context ctx = SetContext(none_, "SysEchoMonitor");
  ASSERT_TRUE(ctx.logger);
  L(ctx).Infof("Echo done");
  // A context that already has an id gets a new one, not two.
  Context again = SetContext(ctx, "import");
  // The new context is built on the process-wide logger and not on the one in ctx, hence a single
  // field.
  EXPECT_EQ(again.logger->Fields().size(), 1u);
  // The id is random and the line number is left open, so patterns take the place of fixed text
  // here.
  const std::regex main_re(
      R"(2027-01-05 12:04:05\.678 INFO logger/logger_test\.cpp:\d+ SysEchoMonitor-[0-9a-f]{12} Echo done\n)");
  EXPECT_TRUE(std::regex_match(Main(), main_re)) << Main();
  const std::regex simple_re(R"(Jan  5 12:04:05\.678 INFO SysEchoMonitor-[0-9a-f]{12} Echo done\n)");
  EXPECT_TRUE(std::regex_match(Simple(), simple_re)) << Simple();
}

TEST_F(LoggerTest, SetContextBeforeInitReturnsTheContextUnchanged) {
  Context ctx = SetContext(none_, "import");
  EXPECT_FALSE(ctx.logger);
  auto own = std::make_shared<const Ilogger>();
  // The very same pointer must come back, not a copy with an id added.
  EXPECT_EQ(SetContext(Context{own}, "import").logger, own);
}

TEST(GenerateRequestID, IsThePrefixADashAndTwelveHexDigits) {
  const std::regex re("SysEchoMonitor-[0-9a-f]{12}");
  auto a = GenerateRequestID("SysEchoMonitor");
  auto b = GenerateRequestID("SysEchoMonitor");
  EXPECT_TRUE(std::regex_match(a, re)) << a;
  EXPECT_NE(a, b);
  EXPECT_TRUE(std::regex_match(GenerateRequestID(""), std::regex("-[0-9a-f]{12}")));
}

TEST_F(LoggerTest, BeforeInitLinesGoNowhere) {
  // This test never calls Start, and SetUp has shut the logger down, so this is the state before
  // Init.
  L(none_).Infof("nowhere %d", 1);
  L(none_).Debug("nowhere");
  EXPECT_TRUE(Names(dir_.path()).empty());
}

TEST_F(LoggerTest, InitCreatesAnEmptyMainLogWithMode0600AndNoSimpleLog) {
  Start();
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"main.log"}));
  EXPECT_EQ(Main(), "");
  EXPECT_EQ(Mode(dir_.path() / "main.log"), 0600u);
  L(none_).Debug("debug only");
  // Unlike main.log, simple.log is created by its first line, and a debug line never counts as
  // one.
  EXPECT_FALSE(fs::exists(dir_.path() / "simple.log"));
  L(none_).Info("now");
  EXPECT_EQ(Mode(dir_.path() / "simple.log"), 0600u);
}

TEST_F(LoggerTest, InitAppendsToAnExistingMainLog) {
  WriteFile(dir_.path() / "main.log", "earlier\n");
  Start();
  L(none_).Info("later");
  EXPECT_TRUE(Main().starts_with("earlier\n2027-01-05 12:04:05.678 INFO ")) << Main();
}

TEST_F(LoggerTest, InitOnAMissingFolderFails4096AndCreatesNothing) {
  const auto missing = dir_.path() / "missing";
  auto r = Init(missing.string(), true, Opts());
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().IsProgramError());
  EXPECT_EQ(r.error().AsProgramError()->Code, perror::ERROR_DIRECTORY_NOT_EXIST);
  EXPECT_EQ(r.error().AsProgramError()->Message, "Log directory doesn't exist");
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_TRUE(Names(dir_.path()).empty());
  // A failed Init must leave the logger off: this line may neither throw nor create the folder.
  L(none_).Info("still nowhere");
  EXPECT_TRUE(Names(dir_.path()).empty());
}

TEST_F(LoggerTest, InitOnAFileFails4097) {
  WriteFile(dir_.path() / "plain", "x");
  // The path exists but is no folder, which has to be told apart from a missing one: 4097 and not
  // 4096.
  auto r = Init((dir_.path() / "plain").string(), true, Opts());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().CodeOr(0), perror::ERROR_FILESYSTEM);
  EXPECT_TRUE(r.error().AsProgramError()->Message.starts_with("Failed to Stat() logfile: "))
      << r.error().Text();
}

TEST_F(LoggerTest, InitFails4097WhenMainLogCannotBeCreated) {
  // "main.log" a dangling link into a missing folder: its status is "does not
  // exist", and creating it fails (also for root, unlike a read-only folder).
  fs::create_symlink(dir_.path() / "gone" / "main.log", dir_.path() / "main.log");
  auto r = Init(dir_.path().string(), true, Opts());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().CodeOr(0), perror::ERROR_FILESYSTEM);
  EXPECT_TRUE(r.error().AsProgramError()->Message.starts_with("Failed to create empty logfile: "))
      << r.error().Text();
  // Init must not create the folder the link points into just to make its file.
  EXPECT_FALSE(fs::exists(dir_.path() / "gone"));
}

TEST_F(LoggerTest, ShutdownStopsLinesAndKeepsOldReferencesValid) {
  Start();
  // Three ways to reach a logger are kept across Shutdown: this reference, the one inside ctx and
  // a fresh lookup. None may write afterwards or touch something already destroyed.
  const Ilogger& before = L(none_);
  Context ctx = SetContext(none_, "import");
  before.Info("one");
  Shutdown();
  before.Info("two");
  L(ctx).Info("three");
  L(none_).Info("four");
  EXPECT_EQ(Lines(Simple()).size(), 1u);
  EXPECT_EQ(Lines(Main()).size(), 1u);
}

TEST_F(LoggerTest, WithoutConsoleNothingIsCopied) {
  // The console callback is still set in the options; the false alone has to keep it silent.
  ASSERT_TRUE(Init(dir_.path().string(), false, Opts()));
  L(none_).Info("quiet");
  EXPECT_EQ(console_->get(), "");
  EXPECT_EQ(Lines(Main()).size(), 1u);
}

TEST_F(LoggerTest, RotationWithASmallLimitCompressesMainAndNotSimple) {
  auto o = Opts();
  o.max_size_bytes = 120;  // a main line here is about 75 bytes, a simple line 44
  Start(o);
  for (int i = 0; i < 4; ++i) {
    L(none_).Infof("message number %d", i);
    clock_->advance(1s);
  }
  // main.log rotates before lines 1, 2, 3 (at 12:04:06.678, 07.678, 08.678 local,
  // 09:04:06.678 ... UTC); simple.log before line 2 only (3 * 44 > 120).
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{
                                    "main-2027-01-05T09-04-06.678.log.gz",
                                    "main-2027-01-05T09-04-07.678.log.gz",
                                    "main-2027-01-05T09-04-08.678.log.gz",
                                    "main.log",
                                    "simple-2027-01-05T09-04-07.678.log",
                                    "simple.log",
                                }));
  // The name carries the UTC time of the rotation, which happens when the next line arrives. So
  // the file named 09-04-06 holds the line stamped 12:04:05 local time.
  auto first = ReadGzip(dir_.path() / "main-2027-01-05T09-04-06.678.log.gz");
  EXPECT_TRUE(std::regex_match(first, std::regex(R"(2027-01-05 12:04:05\.678 INFO logger/logger_test\.cpp:\d+  message number 0\n)")))
      << first;
  EXPECT_EQ(Mode(dir_.path() / "main-2027-01-05T09-04-06.678.log.gz"), 0600u);
  EXPECT_EQ(ReadFile(dir_.path() / "simple-2027-01-05T09-04-07.678.log"),
            "Jan  5 12:04:05.678 INFO  message number 0\n"
            "Jan  5 12:04:06.678 INFO  message number 1\n");
  EXPECT_EQ(Simple(),
            "Jan  5 12:04:07.678 INFO  message number 2\n"
            "Jan  5 12:04:08.678 INFO  message number 3\n");
  EXPECT_TRUE(Main().ends_with("  message number 3\n"));
}

TEST_F(LoggerTest, RotationKeepsFiveFilesPerBaseName) {
  auto o = Opts();
  o.max_size_bytes = 50;  // every line rotates both files
  Start(o);
  for (int i = 0; i < 10; ++i) {
    L(none_).Infof("line %d", i);
    clock_->advance(1s);
  }
  auto names = Names(dir_.path());
  ASSERT_EQ(names.size(), 12u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(names[i].starts_with("main-") && names[i].ends_with(".log.gz")) << names[i];
    EXPECT_TRUE(ReadGzip(dir_.path() / names[i]).ends_with("  line " + std::to_string(i + 4) + "\n"));
    EXPECT_TRUE(names[i + 6].starts_with("simple-") && names[i + 6].ends_with(".log")) << names[i + 6];
    // Line n is logged at second 5 + n. The file at i holds line i + 4, so its second is 9 + i: 09
    // for the first, 10 for the next, hence the padding.
    const int sec = 9 + i;
    EXPECT_EQ(ReadFile(dir_.path() / names[i + 6]), "Jan  5 12:04:" + std::string(sec < 10 ? "0" : "") +
                                                        std::to_string(sec) + ".678 INFO  line " +
                                                        std::to_string(i + 4) + "\n");
  }
  EXPECT_EQ(names[5], "main.log");
  EXPECT_EQ(names[11], "simple.log");
}

TEST_F(LoggerTest, ConcurrentLoggingKeepsEveryLineWhole) {
  auto o = Opts();
  o.max_size_bytes = 4096;
  // Zero turns a limit off. Without both zeros rotated files would be pruned, and the 800 lines
  // could not all be counted.
  o.max_backups = 0;
  o.max_age_days = 0;
  Start(o);
  constexpr int kThreads = 4, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each thread gets an id of its own from an empty context, yet all of them write through the
      // same files and console.
      Context ctx = SetContext(Context{}, "worker" + std::to_string(t));
      for (int i = 0; i < kLines; ++i) L(ctx).Infof("thread %d line %d", t, i);
    });
  }
  for (auto& th : threads) th.join();
  std::string simple;
  size_t main_lines = 0;
  for (const auto& name : Names(dir_.path())) {
    // Rotated simple files are not compressed, so plain reading is enough for them, while main
    // files can be of either kind.
    if (name.starts_with("simple")) simple += ReadFile(dir_.path() / name);
    if (name.starts_with("main")) {
      main_lines += Lines(name.ends_with(".gz") ? ReadGzip(dir_.path() / name) : ReadFile(dir_.path() / name)).size();
    }
  }
  EXPECT_EQ(main_lines, static_cast<size_t>(kThreads * kLines));
  const std::regex re(R"(Jan  5 12:04:05\.678 INFO worker\d-[0-9a-f]{12} thread \d line \d+)");
  auto lines = Lines(simple);
  EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, re)) << l;
  EXPECT_EQ(Lines(console_->get()).size(), static_cast<size_t>(kThreads * kLines));
}

// --- lines in blocks ---

TEST_F(LoggerTest, DebugLinesWaitAndGoOutInOneBlockWithTheNextInfoLine) {
  Start();
  // The interval of one hour and the size of the buffer keep these lines waiting, so only the info
  // line below can bring them out.
  for (int i = 0; i < 100; ++i) L(none_).Debugf("coin %d checked", i);
  EXPECT_EQ(Main(), "");
  EXPECT_EQ(console_->count(), 0);
  L(none_).Info("batch done");
  const auto main_lines = Lines(Main());
  ASSERT_EQ(main_lines.size(), 101u);
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(main_lines[i].ends_with(" coin " + std::to_string(i) + " checked"));
  EXPECT_TRUE(main_lines[100].ends_with("  batch done"));
  // The console gets the same bytes as main.log, in the same order.
  EXPECT_EQ(console_->get(), Main());
  EXPECT_EQ(console_->count(), 1) << "one write for the whole block";
  EXPECT_EQ(Simple(), "Jan  5 12:04:05.678 INFO  batch done\n");
}

TEST_F(LoggerTest, AWaitingLineIsWrittenWithinTheInterval) {
  auto o = Opts();
  o.flush_interval = 20ms;
  Start(o);
  L(none_).Debug("alone");
  // Real time, not the fake clock, which stands still here. The loop normally ends soon after 20
  // ms; the ten seconds only bound a failing run.
  const auto until = std::chrono::steady_clock::now() + 10s;
  // The block goes to "main.log" first and to the console next: wait for
  // both, since a look between the two writes sees only the first.
  while ((Main().empty() || console_->get() != Main()) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(Main().ends_with("  alone\n")) << Main();
  EXPECT_EQ(console_->get(), Main());
}

TEST_F(LoggerTest, AFullBufferIsWrittenAtOnce) {
  auto o = Opts();
  o.buffer_bytes = 1000;  // a line here is about 60 bytes
  Start(o);
  // At about 60 bytes a line, 1000 bytes are reached after some 17 lines, which is why n must end
  // between 10 and 20. The bound of 100 stops the loop if nothing is ever written.
  int n = 0;
  while (Main().empty() && n < 100) L(none_).Debugf("line %d", n++);
  EXPECT_GE(n, 10) << "not line by line";
  EXPECT_LE(n, 20);
  EXPECT_GE(Main().size(), 1000u);
  // Brings out a line that may still wait, so that the count can be compared with n.
  Flush();
  EXPECT_EQ(Lines(Main()).size(), static_cast<size_t>(n));
}

TEST_F(LoggerTest, ShutdownWritesWhatWaits) {
  Start();
  L(none_).Debug("last");
  // Shutdown has to empty the buffer before it closes the files.
  Shutdown();
  EXPECT_TRUE(Main().ends_with("  last\n")) << Main();
}

TEST_F(LoggerTest, LinesThatWaitAtExitAreWritten) {
  // The block runs in a child process that ends in std::exit, so neither TearDown nor a call to
  // Shutdown follows there. The line can reach the file only through work the logger does at exit.
  // The parent then reads it from the folder both share.
  EXPECT_EXIT(
      {
        Start();
        L(none_).Debug("on the way out");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(Main().ends_with("  on the way out\n")) << Main();
}

TEST_F(LoggerTest, ABlockIsCutBetweenLinesWhereTheFileRotates) {
  auto o = Opts();
  // The seven lines go out as one block of some 490 bytes, which spreads over four files. Three of
  // them are rotated, fewer than the five that are kept, so no line is pruned.
  o.max_size_bytes = 200;  // a main line here is about 70 bytes: two to a file
  Start(o);
  for (int i = 0; i < 7; ++i) L(none_).Debugf("block line %d", i);
  Flush();
  std::string all;
  for (const auto& name : Names(dir_.path())) {
    if (!name.starts_with("main")) continue;
    const auto path = dir_.path() / name;
    const std::string text = name.ends_with(".gz") ? ReadGzip(path) : ReadFile(path);
    EXPECT_LE(text.size(), 200u) << name;
    EXPECT_TRUE(text.empty() || text.ends_with("\n")) << name;
    // Rotated files are named by the time they were rotated; within one
    // block the names step by a millisecond, so name order is line order.
    if (name != "main.log") all += text;
  }
  // The current file holds the newest lines, so it goes last.
  all += Main();
  const auto lines = Lines(all);
  ASSERT_EQ(lines.size(), 7u) << all;
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(lines[i].ends_with(" block line " + std::to_string(i))) << lines[i];
}

}  // namespace
}  // namespace bd::logger
