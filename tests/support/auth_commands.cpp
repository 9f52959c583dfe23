#include "tests/support/testnet.h"

// The authentication group (1): Detect compares the numbers sent with the
// ledger; Pown does the same and, for every coin that passes, takes the
// proposed number as the coin's new one.
namespace bd::testnet {

namespace {

constexpr uint8_t kGroupAuth = 1;
constexpr uint8_t kDetect = 10;
constexpr uint8_t kPown = 20;

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Runs `check` on every record of `size` bytes (denomination, serial number,
// then the numbers) and answers all pass, all fail or the bitmap.
template <class Check>
Answer PerCoin(const Request& r, size_t size, Check check) {
  if (r.body.empty() || r.body.size() % size != 0) return Answer{kStatusInvalidLength, {}};
  const size_t count = r.body.size() / size;
  Bytes bitmap((count + 7) / 8, 0);
  size_t passed = 0;
  for (size_t i = 0; i < count; ++i) {
    if (i == 0 && r.refuseFirstCoin) continue;  // failed, left as it is
    const uint8_t* rec = r.body.data() + i * size;
    Number an{};
    std::copy(rec + 5, rec + 21, an.begin());
    if (check(rec[0], Be32(rec + 1), an, rec + 21)) {
      bitmap[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
      ++passed;
    }
  }
  if (passed == count) return Answer{kStatusAllPass, {}};
  if (passed == 0) return Answer{kStatusAllFail, {}};
  return Answer{kStatusMix, std::move(bitmap)};
}

}  // namespace

void RegisterAuthCommands(Network& net) {
  net.Register(kGroupAuth, kDetect, [](ServerView s, const Request& r) {
    return PerCoin(r, 21, [&](uint8_t den, uint32_t sn, const Number& an, const uint8_t*) {
      const auto held = s.ledger.Get(den, sn);
      return held && *held == an;
    });
  });
  net.Register(kGroupAuth, kPown, [](ServerView s, const Request& r) {
    return PerCoin(r, 37, [&](uint8_t den, uint32_t sn, const Number& an, const uint8_t* pan) {
      const auto held = s.ledger.Get(den, sn);
      if (!held || *held != an) return false;
      Number next{};
      std::copy(pan, pan + 16, next.begin());
      s.ledger.Set(den, sn, next);
      return true;
    });
  });
}

}  // namespace bd::testnet
