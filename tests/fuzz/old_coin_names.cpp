// The name readers of the older programs' coin files, which the take-over
// lists in the user's home folder: the first kind's value is the decimal
// number before the name's first "." in whole coins, the locker kind's the
// denomination of a wallet-internal name, the second kind's one coin. The
// value of every name is worked out here beside the readers and must be
// theirs, whatever the name.
#include <optional>

#include "internal/brisel/brisel.h"
#include "internal/chat/oldqxmigration/kinds.h"
#include "tests/fuzz/fuzz_support.h"

namespace bd::fuzz {

namespace mig = chat::oldqxmigration;

namespace {

// The whole coins of the digits before the first ".", at most 2^32 - 1.
std::optional<uint64_t> FirstFieldCoins(std::string_view name) {
  const std::string_view first = name.substr(0, name.find('.'));
  if (first.empty()) return std::nullopt;
  uint64_t v = 0;
  for (const char c : first) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return v;
}

// 10^-8 to 10^6 coins by code: 248..255 are 10^-8..10^-1, 0..6 are 1..10^6.
std::optional<uint64_t> LockerUnits(uint8_t code) {
  int exponent;  // of the units of 10^-8 coin
  if (code >= 248) exponent = code - 248;
  else if (code <= 6) exponent = code + 8;
  else return std::nullopt;
  uint64_t units = 1;
  while (exponent-- > 0) units *= 10;
  return units;
}

}  // namespace

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  for (const char* n : {"1.a.bin", "5.c.bin", "abc.bin", "4294967295.x.bin", "c1.bin", "bad.bin"}) {
    seeds.push_back(ToBytes(n));
  }
  for (const uint8_t d : {255, 0, 254, 6}) {
    seeds.push_back(ToBytes(brisel::NewFromData(6, d, 101, std::string(25, 'p')).GetIntName()));
  }
  return seeds;
}

void One(Input data) {
  const std::string_view name = AsText(data);

  const auto qx = mig::QXKind().value(kCtx, name);
  const auto coins = FirstFieldCoins(name);
  Require(qx.has_value() == coins.has_value(), "a first-kind name reads iff it starts with a 32-bit number");
  if (qx) Require(*qx == *coins * mig::kUnitsPerCoin, "a first-kind file is worth its number in whole coins");

  const auto locker = mig::LockerKind().value(kCtx, name);
  const auto code = brisel::GetDenominationFromIntName(name);
  const auto units = code ? LockerUnits(*code) : std::nullopt;
  Require(locker.has_value() == units.has_value(), "a locker name reads iff its denomination does");
  if (locker) Require(*locker == *units, "a locker file is worth its denomination");

  const auto qx2 = mig::QX2Kind().value(kCtx, name);
  Require(qx2 == mig::kUnitsPerCoin, "a second-kind file is worth one coin");
}

}  // namespace bd::fuzz
