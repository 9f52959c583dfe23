/*
 * Checks the cache file that keeps a server list between starts: its name, its age limit, its
 * layout of exactly 51 lines, and the round trip from SaveCache to CheckCache. The fixture writes
 * files with a fixed past modification time and passes CheckCache a clock set relative to it, so
 * ages are exact and no test waits. Tests that go through SaveCache use the real clock instead,
 * because the saved file carries the real time.
 */
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "internal/kolva/kolva_cache.h"
#include "tests/support/log_context.h"
#include "tests/support/temp_root.h"

namespace bd::kolva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

using ::bd::testlog::kCtx;
const std::string kPrefix = CachePrefix(6);

// With skip set, that index holds an empty string and the list still has 25 entries.
AddressList Addresses(const std::string& base, int skip = -1) {
  AddressList list;
  for (int i = 0; i < 25; ++i) list.push_back(i == skip ? "" : base + std::to_string(i + 1) + ":443");
  return list;
}

class Cache : public ::testing::Test {
 protected:
  // The file's modification time; "now" is measured from it.
  const Clock::time_point written_ = std::chrono::floor<std::chrono::seconds>(Clock::now()) - 1000h;

  // Worked out at each call, since the path depends on the temporary root, while kPrefix is set
  // before any fixture exists.
  fs::path Path() const { return CachePath(kPrefix); }

  void Write(const std::string& text) {
    // The temporary stream is closed here, before the time is set; a later write would move the
    // modification time again.
    std::ofstream(Path(), std::ios::binary) << text;
    fs::last_write_time(Path(), std::chrono::file_clock::from_sys(written_));
  }
  WallClock At(std::chrono::hours age) const {
    return [t = written_ + age] { return t; };
  }
  static std::string Lines(int n, const std::string& line26 = "") {
    std::string text;
    for (int i = 1; i <= n; ++i) text += (i == 26 ? line26 : "10.0.0." + std::to_string(i) + ":443") + "\n";
    return text;
  }
  static int64_t Code(const perror::Error& e) { return e.CodeOr(0); }
  static std::string Message(const perror::Error& e) { return e.AsCoded().Message; }

  testnet::TempRoot root_;
};

TEST_F(Cache, NameCarriesTheCoinId) {
  EXPECT_EQ(Path(), root_.path() / "._id6.guardians");
}

TEST_F(Cache, MissingFileCannotBeStatted) {
  auto got = CheckCache(kCtx, kPrefix, At(0h));
  ASSERT_FALSE(got);
  EXPECT_EQ(Code(got.error()), 4097);
  EXPECT_EQ(Message(got.error()), "Failed to stat cache file");
}

TEST_F(Cache, UsedAt71HoursExpiredAndDeletedAt73) {
  Write(Lines(51));
  EXPECT_TRUE(CheckCache(kCtx, kPrefix, At(71h)));
  EXPECT_TRUE(CheckCache(kCtx, kPrefix, At(72h))) << "valid up to 72 hours inclusive";
  EXPECT_TRUE(fs::exists(Path()));

  // This has to be the last check, because an expired file is deleted.
  auto got = CheckCache(kCtx, kPrefix, At(73h));
  ASSERT_FALSE(got);
  EXPECT_EQ(Code(got.error()), 4097);
  EXPECT_EQ(Message(got.error()), "Cache expired");
  EXPECT_FALSE(fs::exists(Path()));
}

TEST_F(Cache, OnlyExactly51LinesAreUsed) {
  // 51 is 25 primaries, the separator and 25 backups. The neighbours 50 and 52 and an empty file
  // all give the same error.
  for (int n : {0, 50, 52}) {
    Write(Lines(n));
    auto got = CheckCache(kCtx, kPrefix, At(1h));
    ASSERT_FALSE(got) << n << " lines";
    EXPECT_EQ(Code(got.error()), 4179) << n << " lines";
    EXPECT_EQ(Message(got.error()), "Corrupted cache file");
    EXPECT_TRUE(fs::exists(Path())) << "a corrupted cache is kept until the next save";
  }
  Write(Lines(51));
  EXPECT_TRUE(CheckCache(kCtx, kPrefix, At(1h)));
}

TEST_F(Cache, LinesFillPrimaryAndBackupAndLine26IsIgnored) {
  std::string text = Lines(51, "whatever is here");
  // The last line still counts without its line feed, so the file has 51 lines.
  text.pop_back();  // no line feed after the last line
  Write(text);
  auto got = CheckCache(kCtx, kPrefix, At(1h));
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->Primary.size(), 25u);
  ASSERT_EQ(got->Backup.size(), 25u);
  EXPECT_EQ(got->Primary[0], "10.0.0.1:443");
  EXPECT_EQ(got->Primary[24], "10.0.0.25:443");
  EXPECT_EQ(got->Backup[0], "10.0.0.27:443");
  EXPECT_EQ(got->Backup[24], "10.0.0.51:443");
}

TEST_F(Cache, OverlongLineIsAReadError) {
  // The first 51 lines are good, so the error comes from the line of 65537 bytes after them and is
  // not the 4179 of a wrong line count.
  std::string text = Lines(51) + std::string(64 * 1024 + 1, 'x') + "\n";
  Write(text);
  auto got = CheckCache(kCtx, kPrefix, At(1h));
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().IsProgramError()) << "the reader's own error";
}

TEST_F(Cache, SavedListReadsBackWithEmptyBackupEntries) {
  const AddressList primary = Addresses("10.0.0.");
  const AddressList backup = Addresses("10.1.0.", 4);
  SaveCache(kCtx, kPrefix, primary, backup);

  std::ifstream in(Path(), std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  // The empty backup entry still takes up a line, number 31; dropping it would shift the later
  // backups and spoil the count.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 51);

  struct stat st{};
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  auto got = CheckCache(kCtx, kPrefix, [] { return Clock::now(); });
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Primary, primary);
  EXPECT_EQ(got->Backup, backup);
  EXPECT_EQ(got->Backup[4], "");
}

TEST_F(Cache, SaveReplacesACorruptedFileWhole) {
  // 104 lines are longer than the saved text, so leftovers of the old file would show as a wrong
  // line count.
  Write(Lines(52) + Lines(52));
  SaveCache(kCtx, kPrefix, Addresses("10.0.0."), Addresses("10.1.0."));
  auto got = CheckCache(kCtx, kPrefix, [] { return Clock::now(); });
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Backup[24], "10.1.0.25:443");
}

}  // namespace
}  // namespace bd::kolva
