#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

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

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string program = BRISEL_TESTNET;
  std::string seedArg = seed.string();
  char* argv[] = {program.data(), const_cast<char*>("-seed"), seedArg.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  std::string line;
  for (char c; ::read(out[0], &c, 1) == 1 && c != '\n';) line.push_back(c);
  ::close(out[0]);
  ASSERT_TRUE(line.starts_with("private_kolvas = [")) << line;
  std::vector<int> ports;
  const std::regex address(R"re("127\.0\.0\.1:(\d+)")re");
  for (auto it = std::sregex_iterator(line.begin(), line.end(), address); it != std::sregex_iterator(); ++it) {
    ports.push_back(std::stoi((*it)[1]));
  }
  ASSERT_EQ(ports.size(), 25u);

  // Server 7 passes the seeded coin.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(ports[7]));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::send(fd, fx::kDetectToServer7.data(), fx::kDetectToServer7.size(), 0),
            static_cast<ssize_t>(fx::kDetectToServer7.size()));
  uint8_t header[32];
  size_t got = 0;
  while (got < sizeof header) {
    const ssize_t n = ::recv(fd, header + got, sizeof header - got, 0);
    ASSERT_GT(n, 0);
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  EXPECT_EQ(header[0], 7);
  EXPECT_EQ(header[2], 241);

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace bd::testnet
