// The local chat network as a program of its own: 25 chat servers on
// 127.0.0.1, TCP and WebSocket with TLS, until SIGINT or SIGTERM. It makes a
// test certificate authority in DIR and prints, one per line, the file a
// client must trust ("ca <path>") and the 25 servers as the seeds publish
// them: "<index> <ip>:<port> <WebSocket port>".
//
//   brisel_chatnet -dir DIR [-port BASE]
//
// -port BASE puts server i's TCP port on BASE + i and its WebSocket port on
// BASE + 25 + i (0, the default, takes ephemeral ports).

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/chatnet.h"
#include "tests/support/test_ca.h"
#include "tools/stop_signals.h"

namespace {

int Usage(const char* self) {
  std::fprintf(stderr, "usage: %s -dir DIR [-port BASE]\n", self);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  uint16_t basePort = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view flag = argv[i];
    if (flag.starts_with("--")) flag.remove_prefix(1);
    if ((flag != "-dir" && flag != "-port") || i + 1 == argc) return Usage(argv[0]);
    const std::string_view value = argv[++i];
    if (flag == "-dir") {
      dir = value;
      continue;
    }
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    if (ec != std::errc() || end != value.data() + value.size() || v > 65535 - 49) {
      std::fprintf(stderr, "invalid base port %s\n", argv[i]);
      return 2;
    }
    basePort = static_cast<uint16_t>(v);
  }
  if (dir.empty()) return Usage(argv[0]);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);

  const sigset_t stop = bd::tools::BlockStopSignals();

  auto ca = bd::testnet::MakeTestCA(dir);
  if (!ca) {
    std::fprintf(stderr, "%s\n", ca.error().Text().c_str());
    return 1;
  }
  auto net = bd::testnet::chat::Network::Start(
      {.tls = bd::testnet::TlsFiles{ca->certFile, ca->keyFile}, .basePort = basePort});
  if (!net) {
    std::fprintf(stderr, "cannot start the chat network: %s\n", net.error().Text().c_str());
    return 1;
  }
  std::printf("ca %s\n", ca->caFile.c_str());
  const auto addresses = (*net)->Addresses();
  const auto ports = (*net)->WebSocketPorts();
  for (size_t i = 0; i < addresses.size(); ++i) std::printf("%zu %s %d\n", i, addresses[i].c_str(), ports[i]);
  std::fflush(stdout);

  bd::tools::WaitForStopSignal(stop);
  (*net)->Stop();
  return 0;
}
