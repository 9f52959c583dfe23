// The local test network as a program of its own: 25 coin servers on
// 127.0.0.1, seeded with the coins of a file, until SIGINT or SIGTERM. It
// prints the servers' addresses as the "private_kolvas" list of a
// "config.toml", for end-to-end tests of the real binary and for `make run`.
//
//   brisel_testnet [-port BASE] [-seed FILE] [-demo FILE]
//
// -port BASE puts server i on BASE + i (0, the default, takes ephemeral
// ports); -seed FILE holds one coin per line: the denomination code, the
// serial number and 25 authenticity numbers of 32 hex digits; -demo FILE
// seeds six fresh coins of the desktop edition (1, 1, 1, 10, 10 and 100,
// new serial numbers every time) and writes them to FILE as one stack, for
// a newcomer to import.

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <memory>
#include <random>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/seed_file.h"
#include "tests/support/server_info.h"
#include "tests/support/service_commands.h"
#include "tests/support/testnet.h"
#include "tools/stop_signals.h"

namespace {

int Usage(const char* self) {
  std::fprintf(stderr, "usage: %s [-port BASE] [-seed FILE] [-demo FILE]\n", self);
  return 2;
}

bool ParsePort(std::string_view text, uint16_t& port) {
  unsigned v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v > 65535 - 24) return false;
  port = static_cast<uint16_t>(v);
  return true;
}

// Six coins worth 123 whose numbers only this run knows.
std::vector<bd::testnet::SeedCoin> DemoCoins() {
  std::random_device entropy;
  const uint32_t firstSn = 1'000'000 + entropy() % 15'000'000;
  const uint64_t salt = (static_cast<uint64_t>(entropy()) << 32) | entropy();
  return bd::testnet::MakeCoins({0, 0, 0, 1, 1, 2}, firstSn, salt);
}

bool WriteStack(const std::string& path, const std::vector<uint8_t>& bytes) {
  // A coin file: for its owner's eyes only.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool whole = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return ::close(fd) == 0 && whole;
}

}  // namespace

int main(int argc, char** argv) {
  bd::testnet::Options options;
  std::string seed, demo;
  for (int i = 1; i < argc; ++i) {
    std::string_view flag = argv[i];
    if (flag.starts_with("--")) flag.remove_prefix(1);
    if ((flag == "-port" || flag == "-seed" || flag == "-demo") && i + 1 < argc) {
      const char* value = argv[++i];
      if (flag == "-seed") {
        seed = value;
      } else if (flag == "-demo") {
        demo = value;
      } else if (!ParsePort(value, options.basePort)) {
        std::fprintf(stderr, "invalid base port %s\n", value);
        return 2;
      }
    } else {
      return Usage(argv[0]);
    }
  }

  const sigset_t stop = bd::tools::BlockStopSignals();

  auto net = bd::testnet::Network::Start(options);
  if (!net) {
    std::fprintf(stderr, "cannot start the test network: %s\n", net.error().Text().c_str());
    return 1;
  }
  // Every command the servers answer, beyond echo, detect and pown. The
  // administrator commands take an all-zero admin key here.
  bd::testnet::RegisterServiceCommands(**net);
  bd::testnet::RegisterServerInfoCommands(**net, std::make_shared<bd::testnet::ServerInfoBoard>(
                                                     std::array<uint8_t, 16>{}));
  if (!seed.empty()) {
    auto coins = bd::testnet::ReadSeedFile(seed);
    if (!coins) {
      std::fprintf(stderr, "%s\n", coins.error().Text().c_str());
      return 1;
    }
    if (auto ok = bd::testnet::SeedNetwork(**net, *coins); !ok) {
      std::fprintf(stderr, "%s\n", ok.error().Text().c_str());
      return 1;
    }
    std::fprintf(stderr, "seeded %zu coins\n", coins->size());
  }
  if (!demo.empty()) {
    const auto coins = DemoCoins();
    constexpr uint16_t kDesktopCoinID = 6;
    if (auto ok = bd::testnet::SeedNetwork(**net, coins); !ok) {
      std::fprintf(stderr, "%s\n", ok.error().Text().c_str());
      return 1;
    }
    if (!WriteStack(demo, bd::testnet::StackFile(kDesktopCoinID, coins))) {
      std::fprintf(stderr, "cannot write %s: %s\n", demo.c_str(), std::strerror(errno));
      return 1;
    }
    std::fprintf(stderr, "seeded %zu demo coins, their stack in %s\n", coins.size(), demo.c_str());
  }

  std::string list = "private_kolvas = [";
  const auto addresses = (*net)->Addresses();
  for (size_t i = 0; i < addresses.size(); ++i) list += (i ? ", \"" : "\"") + addresses[i] + "\"";
  std::printf("%s]\n", list.c_str());
  std::fflush(stdout);

  bd::tools::WaitForStopSignal(stop);
  (*net)->Stop();
  return 0;
}
