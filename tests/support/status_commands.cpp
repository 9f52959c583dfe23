#include "tests/support/testnet.h"

// The status group (0): Echo answers every request that reached it whole
// with a header-only success.
namespace bd::testnet {

namespace {
constexpr uint8_t kGroupStatus = 0;
constexpr uint8_t kEcho = 0;
}  // namespace

void RegisterStatusCommands(Network& net) {
  net.Register(kGroupStatus, kEcho, [](ServerView, const Request&) { return Answer{kStatusSuccess, {}}; });
}

}  // namespace bd::testnet
