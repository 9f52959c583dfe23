#include <array>
#include <string>

#include "internal/utils/utils.h"

namespace bd::utils {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeTable() {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}

constexpr auto kTable = MakeTable();

std::unexpected<perror::Error> Illegal(size_t at) {
  return perror::FailPlain("illegal base64 data at input byte " + std::to_string(at));
}

}  // namespace

perror::Result<std::vector<uint8_t>> DecodeBase64(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t group = 0; group < text.size(); group += 4) {
    uint32_t bits = 0;
    int have = 0;
    for (size_t i = group; i < group + 4; ++i) {
      if (i >= text.size()) return Illegal(i);
      const char c = text[i];
      if (c == '=') {
        // Padding fills the last group from its third character on.
        if (i - group < 2 || group + 4 != text.size()) return Illegal(i);
        for (size_t k = i + 1; k < group + 4; ++k) {
          if (text[k] != '=') return Illegal(k);
        }
        break;
      }
      const int8_t v = kTable[static_cast<uint8_t>(c)];
      if (v < 0) return Illegal(i);
      bits = (bits << 6) | static_cast<uint32_t>(v);
      ++have;
    }
    bits <<= 6 * (4 - have);
    out.push_back(static_cast<uint8_t>(bits >> 16));
    if (have > 2) out.push_back(static_cast<uint8_t>(bits >> 8));
    if (have > 3) out.push_back(static_cast<uint8_t>(bits));
  }
  return out;
}

std::string EncodeBase64(std::span<const uint8_t> data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  for (size_t i = 0; i < data.size(); i += 3) {
    const size_t have = std::min<size_t>(3, data.size() - i);
    uint32_t bits = static_cast<uint32_t>(data[i]) << 16;
    if (have > 1) bits |= static_cast<uint32_t>(data[i + 1]) << 8;
    if (have > 2) bits |= data[i + 2];
    out.push_back(kAlphabet[(bits >> 18) & 63]);
    out.push_back(kAlphabet[(bits >> 12) & 63]);
    out.push_back(have > 1 ? kAlphabet[(bits >> 6) & 63] : '=');
    out.push_back(have > 2 ? kAlphabet[bits & 63] : '=');
  }
  return out;
}

}  // namespace bd::utils
