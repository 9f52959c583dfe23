#include <openssl/rand.h>

#include "tests/support/chatnet.h"

// The chat servers' echo, detect and free-identity commands.
namespace bd::testnet::chat {

namespace {

constexpr uint16_t kDetect = 1;
constexpr uint16_t kFreeId = 30;
constexpr size_t kSn = 3;
constexpr size_t kAn = 16;

}  // namespace

void RegisterEchoCommand(Network& net) {
  net.Register(kEcho, [](ServerView, const Request&) { return Answer{kSuccess, {}}; });
}

// Per coin its serial number and the number for this server: every coin
// held so, all pass (241); none (242); else a bitmap with bit k mod 8 of
// byte k div 8 set for each coin k that passes (243).
void RegisterDetectCommand(Network& net) {
  net.Register(kDetect, [](ServerView s, const Request& r) {
    const Bytes& body = r.frame.body;
    constexpr size_t kEntry = kSn + kAn;
    if (body.empty() || body.size() % kEntry != 0) return Answer{kInvalidLength, {}};
    const size_t n = body.size() / kEntry;
    Bytes bitmap((n + 7) / 8, 0);
    size_t passed = 0;
    for (size_t k = 0; k < n; ++k) {
      const auto held = s.ledger.Get(GetSn(body, k * kEntry));
      if (held && std::equal(held->begin(), held->end(), body.begin() + static_cast<std::ptrdiff_t>(k * kEntry + kSn))) {
        bitmap[k / 8] = static_cast<uint8_t>(bitmap[k / 8] | 1u << (k % 8));
        ++passed;
      }
    }
    if (passed == n) return Answer{kAllPass, {}};
    if (passed == 0) return Answer{kAllFail, {}};
    return Answer{kMixed, std::move(bitmap)};
  });
}

// A new coin of the serial number asked for: this server draws its number,
// keeps it and answers it (250 and 16 bytes). A serial number it holds
// already is refused (251).
void RegisterFreeIdCommand(Network& net) {
  net.Register(kFreeId, [](ServerView s, const Request& r) {
    if (r.frame.body.size() != kSn) return Answer{kInvalidLength, {}};
    const uint32_t sn = GetSn(r.frame.body, 0);
    if (sn == 0 || s.ledger.Get(sn)) return Answer{kFail, {}};
    Number an{};
    if (RAND_bytes(an.data(), static_cast<int>(an.size())) != 1) return Answer{kFail, {}};
    s.ledger.Set(sn, an);
    return Answer{kSuccess, Bytes(an.begin(), an.end())};
  });
}

}  // namespace bd::testnet::chat
