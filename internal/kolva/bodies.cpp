#include "internal/kolva/bodies.h"

#include <array>
#include <optional>

#include "internal/utils/utils.h"

namespace bd::kolva {

namespace {

// Nibble values by character; 0xFF for a character that is no hex digit.
constexpr std::array<uint8_t, 256> kNibbles = [] {
  std::array<uint8_t, 256> t{};
  t.fill(0xFF);
  for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<uint8_t>(c);
  for (int c = 0; c < 6; ++c) {
    t['a' + c] = static_cast<uint8_t>(10 + c);
    t['A' + c] = static_cast<uint8_t>(10 + c);
  }
  return t;
}();

// Bodies carry tens of thousands of numbers, so this decodes in place
// without allocating.
std::optional<std::array<uint8_t, 16>> Decode(std::string_view hex) {
  if (hex.size() != 32) return std::nullopt;
  std::array<uint8_t, 16> out{};
  uint8_t bad = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const uint8_t hi = kNibbles[static_cast<uint8_t>(hex[2 * i])];
    const uint8_t lo = kNibbles[static_cast<uint8_t>(hex[2 * i + 1])];
    bad |= hi | lo;
    out[i] = static_cast<uint8_t>(hi << 4 | (lo & 0x0F));
  }
  if (bad & 0xF0) return std::nullopt;
  return out;
}

}  // namespace

void AppendCoinId(packet::Bytes& body, const brisel::Brisel& coin) {
  body.push_back(coin.Denomination);
  const auto sn = utils::ExplodeSn(coin.Sn);
  body.insert(body.end(), sn.begin(), sn.end());
}

bool IsNumber(std::string_view hex) { return Decode(hex).has_value(); }

bool AppendNumber(packet::Bytes& body, std::string_view hex) {
  const auto number = Decode(hex);
  if (!number) {
    body.insert(body.end(), 16, 0);
    return false;
  }
  body.insert(body.end(), number->begin(), number->end());
  return true;
}

}  // namespace bd::kolva
