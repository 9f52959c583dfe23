// The local test network as a program of its own: 25 coin servers on
// 127.0.0.1, seeded with the coins of a file, until SIGINT or SIGTERM. It
// prints the servers' addresses as the "private_kolvas" list of a
// "config.toml", for end-to-end tests of the real binary and for `make run`.
//
//   brisel_testnet [-port BASE] [-seed FILE] [-demo FILE] [-ledger FILE]
//
// -port BASE puts server i on BASE + i (0, the default, takes ephemeral
// ports); -seed FILE holds one coin per line: the denomination code, the
// serial number and 25 authenticity numbers of 32 hex digits; -demo FILE
// seeds six fresh coins of the desktop edition (1, 1, 1, 10, 10 and 100,
// new serial numbers every time) and writes them to FILE as one stack, for
// a newcomer to import; -ledger FILE keeps the servers' ledgers in FILE
// across runs: read at the start when it exists, written whenever they
// changed (checked every second) and at the stop, so that the coins a
// wallet got from an earlier run are still known.

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <memory>
#include <random>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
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
  std::fprintf(stderr, "usage: %s [-port BASE] [-seed FILE] [-demo FILE] [-ledger FILE]\n", self);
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

// The ledgers' file (it holds every coin's numbers: 0600), written beside
// it and renamed over it, so that a stop at any moment leaves the old file
// or the new one whole.
bool WriteLedger(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !whole || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

std::optional<std::string> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  bd::testnet::Options options;
  std::string seed, demo, ledger;
  for (int i = 1; i < argc; ++i) {
    std::string_view flag = argv[i];
    if (flag.starts_with("--")) flag.remove_prefix(1);
    if ((flag == "-port" || flag == "-seed" || flag == "-demo" || flag == "-ledger") && i + 1 < argc) {
      const char* value = argv[++i];
      if (flag == "-seed") {
        seed = value;
      } else if (flag == "-ledger") {
        ledger = value;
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
  if (!ledger.empty()) {
    if (auto kept = ReadWhole(ledger)) {
      if (auto ok = bd::testnet::LoadLedgerText(**net, *kept); !ok) {
        std::fprintf(stderr, "%s: %s\n", ledger.c_str(), ok.error().Text().c_str());
        return 1;
      }
      std::fprintf(stderr, "ledgers read from %s\n", ledger.c_str());
    }
  }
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

  std::string written;
  const auto save = [&] {
    if (ledger.empty()) return;
    std::string text = bd::testnet::LedgerText(**net);
    if (text == written) return;
    if (!WriteLedger(ledger, text)) {
      std::fprintf(stderr, "cannot write %s: %s\n", ledger.c_str(), std::strerror(errno));
      return;
    }
    written = std::move(text);
  };
  save();
  bd::tools::WaitForStopSignal(stop, std::chrono::seconds(1), save);
  (*net)->Stop();
  save();
  return 0;
}
