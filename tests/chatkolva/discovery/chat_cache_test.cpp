/*
 * Checks the saved list of 25 chat servers with real files under a temporary root. The tests write
 * a file stamped with one fixed time and read it through CheckCache with a clock standing a chosen
 * age after that stamp, so ages are exact and nothing sleeps. Refusals are compared as a single
 * text of error code and message. The last test goes the other way: it saves through SaveCache,
 * looks at the bytes and the folder, and reads the list back with the system clock.
 */
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "internal/chatkolva/chat_cache.h"
#include "tests/support/log_context.h"
#include "tests/support/temp_root.h"

namespace bd::chatkolva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

using ::bd::testlog::kCtx;

std::string Line(int i) { return "10.0.1." + std::to_string(i + 1) + ":" + std::to_string(40000 + i) + " " +
                                 std::to_string(40100 + i); }

std::string Lines(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += Line(i) + "\n";
  return text;
}

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ChatCache : public ::testing::Test {
 protected:
  // Whole seconds, so the seven-day limit can be hit exactly. 1000 h is about 41 days: a check
  // that used the real clock instead of the passed one would find the file expired.
  const Clock::time_point written_ = std::chrono::floor<std::chrono::seconds>(Clock::now()) - 1000h;

  // The unnamed stream closes at the end of its statement. The time must be set after that,
  // because a later flush would stamp the file with the present.
  void Write(const std::string& text) {
    std::ofstream(ChatCachePath(), std::ios::binary) << text;
    fs::last_write_time(ChatCachePath(), std::chrono::file_clock::from_sys(written_));
  }
  // A clock that stands still at the given age of the written file.
  listfile::WallClock At(Clock::duration age) const {
    return [t = written_ + age] { return t; };
  }
  // Puts code and message into one text, so an unexpected success shows as a plain mismatch.
  static std::string Failure(const perror::Result<ChatServers>& got) {
    if (got) return "success";
    return std::to_string(got.error().CodeOr(0)) + " " + got.error().AsCoded().Message;
  }

  testnet::TempRoot root_;
};

TEST_F(ChatCache, FileInTheRootFolder) { EXPECT_EQ(ChatCachePath(), root_.path() / ".chat.cache"); }

TEST_F(ChatCache, MissingFile) {
  EXPECT_EQ(Failure(CheckCache(kCtx, At(0h))), "4097 Failed to stat cache file");
}

TEST_F(ChatCache, SevenDaysValidThenDeleted) {
  Write(Lines(25));
  EXPECT_TRUE(CheckCache(kCtx, At(6 * 24h + 23h)));
  EXPECT_TRUE(CheckCache(kCtx, At(7 * 24h))) << "exactly seven days old is still valid";
  // One second past the limit. This check comes last because it removes the file that the two
  // before it read.
  EXPECT_EQ(Failure(CheckCache(kCtx, At(7 * 24h + 1s))), "4097 Cache expired");
  EXPECT_FALSE(fs::exists(ChatCachePath()));
}

TEST_F(ChatCache, LinesInIndexOrder) {
  std::string text = Lines(25);
  text.pop_back();  // the last line needs no line feed
  Write(text);
  auto got = CheckCache(kCtx, At(1h));
  ASSERT_TRUE(got) << Failure(got);
  EXPECT_EQ(got->addresses[0], "10.0.1.1:40000");
  EXPECT_EQ(got->ws_ports[0], 40100);
  EXPECT_EQ(got->addresses[24], "10.0.1.25:40024");
  EXPECT_EQ(got->ws_ports[24], 40124);
}

TEST_F(ChatCache, LinesAfterThe25thAreIgnoredEvenWhenMalformed) {
  Write(Lines(25) + "garbage\n" + std::string(70 * 1024, 'x') + "\n");
  auto got = CheckCache(kCtx, At(1h));
  ASSERT_TRUE(got) << Failure(got);
  EXPECT_EQ(got->addresses[24], "10.0.1.25:40024");
}

TEST_F(ChatCache, CarriageReturnsAreDropped) {
  std::string text;
  for (int i = 0; i < 25; ++i) text += Line(i) + "\r\n";
  Write(text);
  auto got = CheckCache(kCtx, At(1h));
  ASSERT_TRUE(got) << Failure(got);
  EXPECT_EQ(got->ws_ports[3], 40103);
}

TEST_F(ChatCache, BadLinesAreRefusedAndTheFileKept) {
  struct Case {
    std::string line3;
    std::string failure;
  } cases[] = {
      {"10.0.1.4:40003 wss", "4100 Failed to parse cache file and websocket ports"},
      {"10.0.1.4:40003 401 03", "4100 Failed to parse cache file"},
      {"10.0.1.4:40003  40103", "4100 Failed to parse cache file"},
      {"10.0.1.4:40003", "4100 Failed to parse cache file"},
      {"", "4100 Failed to parse cache file"},
      // The address is held to the seeds' rules.
      {" 40103", "4100 Failed to parse cache file"},
      {"chat4.example:40003 40103", "4100 Failed to parse cache file"},
      {"10.0.1.4:0 40103", "4100 Failed to parse cache file"},
      {"10.0.1.4 40103", "4100 Failed to parse cache file"},
  };
  for (const auto& c : cases) {
    std::string text;
    // Only index 3, the fourth line, is replaced; its 24 neighbours are sound, so the refusal
    // comes from that line.
    for (int i = 0; i < 25; ++i) text += (i == 3 ? c.line3 : Line(i)) + "\n";
    Write(text);
    EXPECT_EQ(Failure(CheckCache(kCtx, At(1h))), c.failure) << "line 4: [" << c.line3 << "]";
    // Unlike an expired file, a malformed one is left in place.
    EXPECT_TRUE(fs::exists(ChatCachePath()));
  }
}

TEST_F(ChatCache, ShortFileIsRefused) {
  // 0 gives an empty file, and 24 is one line short of a full list.
  for (int n : {0, 1, 24}) {
    Write(Lines(n));
    EXPECT_EQ(Failure(CheckCache(kCtx, At(1h))), "4100 Failed to parse cache file") << n << " lines";
  }
}

TEST_F(ChatCache, OverlongLineAmongTheFirst25IsAReadError) {
  // 65537 characters, one more than 64 KiB, as the 11th line. A parse failure would be a program
  // error with code 4100, so the check below tells the two apart.
  Write(Lines(10) + std::string(64 * 1024 + 1, '1') + "\n" + Lines(15));
  auto got = CheckCache(kCtx, At(1h));
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().IsProgramError()) << "the reader's own error";
}

TEST_F(ChatCache, SavedWholeAndReadBack) {
  // With an older file in place, saving has to replace it: appended text would have 26 line feeds
  // and the wrong first line.
  Write("an older, damaged file\n");
  ChatServers servers;
  for (int i = 0; i < 25; ++i) {
    servers.addresses[i] = "10.0.2." + std::to_string(i + 1) + ":" + std::to_string(41000 + i);
    servers.ws_ports[i] = 41100 + i;
  }
  // WebSocket ports have no range check, so a negative one must survive both saving and reading.
  servers.ws_ports[5] = -7;
  SaveCache(kCtx, servers);

  const std::string text = ReadText(ChatCachePath());
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "10.0.2.1:41000 41100\n");
  EXPECT_NE(text.find("\n10.0.2.6:41005 -7\n"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);
  struct stat st{};
  ASSERT_EQ(::stat(ChatCachePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Written through a temporary file that the rename consumed.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(root_.path())) ++entries;
  EXPECT_EQ(entries, 1);

  auto got = CheckCache(kCtx, listfile::SystemClock());
  ASSERT_TRUE(got) << Failure(got);
  EXPECT_EQ(got->addresses, servers.addresses);
  EXPECT_EQ(got->ws_ports, servers.ws_ports);
}

}  // namespace
}  // namespace bd::chatkolva
