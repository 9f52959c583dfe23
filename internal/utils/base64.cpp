#include <array>
#include <cstring>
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

// The two characters of every twelve bits.
constexpr std::array<std::array<char, 2>, 4096> MakePairs() {
  std::array<std::array<char, 2>, 4096> t{};
  for (size_t i = 0; i < t.size(); ++i) t[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
  return t;
}

constexpr auto kPairs = MakePairs();

std::unexpected<perror::Error> Illegal(size_t at) {
  return perror::FailPlain("illegal base64 data at input byte " + std::to_string(at));
}

}  // namespace

perror::Result<std::vector<uint8_t>> DecodeBase64(std::string_view text) {
  std::vector<uint8_t> out(text.size() / 4 * 3);
  uint8_t* o = out.data();
  size_t group = 0;
  // The groups before the last one without a look at padding; the first
  // that holds anything else than the alphabet goes the careful way below,
  // which says where.
  for (; group + 4 < text.size(); group += 4, o += 3) {
    const int8_t a = kTable[static_cast<uint8_t>(text[group])], b = kTable[static_cast<uint8_t>(text[group + 1])],
                 c = kTable[static_cast<uint8_t>(text[group + 2])], d = kTable[static_cast<uint8_t>(text[group + 3])];
    if ((a | b | c | d) < 0) break;
    const uint32_t bits = static_cast<uint32_t>(a) << 18 | static_cast<uint32_t>(b) << 12 |
                          static_cast<uint32_t>(c) << 6 | static_cast<uint32_t>(d);
    o[0] = static_cast<uint8_t>(bits >> 16);
    o[1] = static_cast<uint8_t>(bits >> 8);
    o[2] = static_cast<uint8_t>(bits);
  }
  for (; group < text.size(); group += 4) {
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
    *o++ = static_cast<uint8_t>(bits >> 16);
    if (have > 2) *o++ = static_cast<uint8_t>(bits >> 8);
    if (have > 3) *o++ = static_cast<uint8_t>(bits);
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

void AppendBase64(std::string& out, std::span<const uint8_t> data) {
  // Written in place, twelve bits at a time: a history record carries
  // texts of up to a megabyte, and a get a thousand of them.
  const size_t at = out.size();
  out.resize(at + (data.size() + 2) / 3 * 4, '=');
  char* o = out.data() + at;
  const uint8_t* d = data.data();
  const size_t whole = data.size() / 3 * 3;
  for (size_t i = 0; i < whole; i += 3, o += 4) {
    const uint32_t bits = uint32_t{d[i]} << 16 | uint32_t{d[i + 1]} << 8 | d[i + 2];
    std::memcpy(o, kPairs[bits >> 12].data(), 2);
    std::memcpy(o + 2, kPairs[bits & 0xFFF].data(), 2);
  }
  if (const size_t rest = data.size() - whole) {
    uint32_t bits = uint32_t{d[whole]} << 16;
    if (rest > 1) bits |= uint32_t{d[whole + 1]} << 8;
    o[0] = kAlphabet[bits >> 18];
    o[1] = kAlphabet[(bits >> 12) & 63];
    if (rest > 1) o[2] = kAlphabet[(bits >> 6) & 63];
  }
}

std::string EncodeBase64(std::span<const uint8_t> data) {
  std::string out;
  AppendBase64(out, data);
  return out;
}

}  // namespace bd::utils
