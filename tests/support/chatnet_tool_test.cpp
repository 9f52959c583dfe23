#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/chat_fixtures.h"
#include "tests/support/tool_process.h"

// The standalone chat network program: it prints the trusted CA and the 25
// servers as seed records, answers as the library does and stops cleanly
// on SIGTERM.
namespace bd::testnet::chat {
namespace {

namespace fs = std::filesystem;
namespace fx = fixtures;

TEST(ChatNetToolTest, PrintsItsServersAndStopsOnSigterm) {
  std::string dir = (fs::temp_directory_path() / "chatnet-tool-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  ToolProcess tool = SpawnTool(BRISEL_CHATNET, {"-dir", dir});
  ASSERT_GT(tool.pid, 0);
  std::vector<std::string> lines;
  for (int i = 0; i < 26; ++i) lines.push_back(ReadLine(tool.out));
  EXPECT_EQ(lines[0], "ca " + (fs::path(dir) / "ca.pem").string());
  const std::regex record(R"re((\d+) 127\.0\.0\.1:(\d+) (\d+))re");
  std::vector<int> tcpPorts;
  for (int i = 0; i < 25; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i + 1], m, record)) << lines[i + 1];
    EXPECT_EQ(std::stoi(m[1]), i);
    tcpPorts.push_back(std::stoi(m[2]));
  }

  const auto answer = ExchangeOnLoopback(static_cast<uint16_t>(tcpPorts[3]), fx::kEchoToServer3, 12);
  EXPECT_EQ(answer, std::vector<uint8_t>(fx::kEchoAnswerOfServer3.begin(), fx::kEchoAnswerOfServer3.end()));

  EXPECT_EQ(StopTool(tool), 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace bd::testnet::chat
