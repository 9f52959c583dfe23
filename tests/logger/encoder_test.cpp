/*
 * Checks the pieces a log line is made of and then the line that joins them. Stamps, caller, level
 * and context are tested alone; EncodeLine then gets ready texts, puts a blank between them,
 * writes control bytes as escapes and ends the line with a line feed. The stamps are in local
 * time, so each test of them sets the time zone of the process first.
 */
#include "internal/logger/encoder.h"

#include <gtest/gtest.h>

#include "tests/logger/test_util.h"

namespace bd::logger {
namespace {

using namespace testing;

TEST(TimeStamps, AreLocalTimeWithMilliseconds) {
  UseZonePlus3();
  auto t = Utc(2026, 12, 15, 20, 56, 36, 123);
  EXPECT_EQ(TimeStamp(t), "2026-12-15 23:56:36.123");
  EXPECT_EQ(SimpleTimeStamp(t), "Dec 15 23:56:36.123");
}

TEST(TimeStamps, ArePaddedAndTruncateToMilliseconds) {
  UseZonePlus3();
  // The 999 microseconds are cut off and not rounded up to .008. Three hours added to 23:02 also
  // carry the date from the 4th to the 5th.
  auto t = Utc(2027, 1, 4, 23, 2, 3, 7) + std::chrono::microseconds(999);
  EXPECT_EQ(TimeStamp(t), "2027-01-05 02:02:03.007");
  // The fifth of January: the month, two blanks and 5.
  EXPECT_EQ(SimpleTimeStamp(t), "Jan  5 02:02:03.007");
}

TEST(TimeStamps, BeforeTheEpochStayWellFormed) {
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  // One millisecond before zero has to round down to second -1 with 999 ms. Division that cuts
  // toward zero would give second 0 and a negative millisecond.
  auto t = Clock::time_point(std::chrono::milliseconds(-1));
  EXPECT_EQ(TimeStamp(t), "1969-12-31 23:59:59.999");
}

TEST(ShortCaller, KeepsTheLastFolderAndTheFileName) {
  EXPECT_EQ(ShortCaller("/work/main/internal/wallets/wallet.cpp", 42), "wallets/wallet.cpp:42");
  EXPECT_EQ(ShortCaller("wallets/wallet.cpp", 7), "wallets/wallet.cpp:7");
  EXPECT_EQ(ShortCaller("a/b/c/d.h", 1), "c/d.h:1");
}

TEST(ShortCaller, KeepsAPathWithFewerThanTwoSlashesWhole) {
  // With fewer than two slashes there is no folder to cut before, so even the leading slash stays.
  EXPECT_EQ(ShortCaller("wallet.cpp", 3), "wallet.cpp:3");
  EXPECT_EQ(ShortCaller("/wallet.cpp", 3), "/wallet.cpp:3");
}

TEST(LevelName, IsInCapitals) {
  EXPECT_EQ(LevelName(Level::Debug), "DEBUG");
  EXPECT_EQ(LevelName(Level::Info), "INFO");
  EXPECT_EQ(LevelName(Level::Warn), "WARN");
  EXPECT_EQ(LevelName(Level::Error), "ERROR");
}

TEST(JoinContext, JoinsValuesWithCommas) {
  EXPECT_EQ(JoinContext({}), "");
  EXPECT_EQ(JoinContext({"import-0123456789ab"}), "import-0123456789ab");
  EXPECT_EQ(JoinContext({"a", "b", "c"}), "a,b,c");
  // The buffer's rule: "," only when the text so far is not empty.
  EXPECT_EQ(JoinContext({"", "b"}), "b");
}

TEST(EncodeLine, MainLineWithContext) {
  EXPECT_EQ(EncodeLine({.stamp = "2026-12-15 20:56:36.123",
                        .level = "INFO",
                        .caller = "wallets/wallet.cpp:42",
                        .context = "import-0123456789ab",
                        .message = "Loaded"}),
            "2026-12-15 20:56:36.123 INFO wallets/wallet.cpp:42 import-0123456789ab Loaded\n");
}

TEST(EncodeLine, TwoBlanksBeforeTheMessageWithoutContext) {
  EXPECT_EQ(EncodeLine({.stamp = "2026-12-15 20:56:36.123",
                        .level = "DEBUG",
                        .caller = "wallets/wallet.cpp:42",
                        .context = "",
                        .message = "Loaded"}),
            "2026-12-15 20:56:36.123 DEBUG wallets/wallet.cpp:42  Loaded\n");
  // A caller of nullopt vanishes together with its blank, while an empty context keeps its own.
  // That leaves two blanks after WARN.
  EXPECT_EQ(EncodeLine({.stamp = "Jan  5 01:02:03.004",
                        .level = "WARN",
                        .caller = std::nullopt,
                        .context = "",
                        .message = "x"}),
            "Jan  5 01:02:03.004 WARN  x\n");
}

TEST(EncodeLine, ControlBytesOfContextAndMessageAreWrittenOut) {
  using namespace std::string_literals;
  // Each text is used as context and as message, so both fields must be escaped alike. The first
  // one needs the s suffix, because a string built from a plain literal would end at its zero
  // byte. An unescaped line feed would start a second line that looks like an entry of its own.
  const struct {
    std::string text;
    std::string written;
  } cases[] = {
      {"a\0b"s, "a\\x00b"},
      {"line\nINFO forged", "line\\nINFO forged"},
      {"cr\rtab\t", "cr\\rtab\\t"},
      {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
      {"\x01\x1f", "\\x01\\x1f"},
      // Printable text, UTF-8 and backslashes stay as they are.
      {"C:\\x \u00fc\u202e", "C:\\x \u00fc\u202e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(EncodeLine({.stamp = "T", .level = "INFO", .caller = "a/b.cpp:1", .context = c.text, .message = c.text}),
              "T INFO a/b.cpp:1 " + c.written + " " + c.written + "\n");
  }
}

}  // namespace
}  // namespace bd::logger
