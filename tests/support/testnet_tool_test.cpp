#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/tool_process.h"
#include "tests/support/wire_fixtures.h"

// The standalone network program: seeded from a file, it prints its 25
// addresses as a "private_kolvas" list, answers as the library does and
// stops cleanly on SIGTERM.
namespace bd::testnet {
namespace {

namespace fs = std::filesystem;
namespace fx = fixtures;

TEST(TestnetToolTest, ServesTheSeededCoinsAndStopsOnSigterm) {
  std::string dir = (fs::temp_directory_path() / "testnet-tool-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const fs::path seed = fs::path(dir) / "coins.txt";
  {
    std::ofstream f(seed);
    f << "# the coin of the wire fixtures\n" << int{fx::kCoinDenomination} << " " << fx::kCoinSn;
    for (int i = 0; i < 25; ++i) f << " " << (i == 7 ? std::string(fx::kCoinAn) : std::string(32, 'a'));
    f << "\n";
  }

  ToolProcess tool = SpawnTool(BRISEL_TESTNET, {"-seed", seed.string()});
  ASSERT_GT(tool.pid, 0);
  const std::string line = ReadLine(tool.out);
  ASSERT_TRUE(line.starts_with("private_kolvas = [")) << line;
  std::vector<int> ports;
  const std::regex address(R"re("127\.0\.0\.1:(\d+)")re");
  for (auto it = std::sregex_iterator(line.begin(), line.end(), address); it != std::sregex_iterator(); ++it) {
    ports.push_back(std::stoi((*it)[1]));
  }
  ASSERT_EQ(ports.size(), 25u);

  // Server 7 passes the seeded coin.
  const auto header = ExchangeOnLoopback(static_cast<uint16_t>(ports[7]), fx::kDetectToServer7, 32);
  ASSERT_EQ(header.size(), 32u);
  EXPECT_EQ(header[0], 7);
  EXPECT_EQ(header[2], 241);

  EXPECT_EQ(StopTool(tool), 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace bd::testnet
