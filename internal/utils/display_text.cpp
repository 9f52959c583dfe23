#include <algorithm>
#include <optional>

#include "internal/utils/utils.h"

// What a text shows: white space and characters that change how the rest
// reads (a right-to-left override makes "gnp.exe" read "exe.png") are found
// by their code points, the text read as UTF-8.
namespace bd::utils {

namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Unicode's format characters (category Cf) and the C1 controls
// (U+0080-U+009F, category Cc, which the byte rules of names do not see).
constexpr Range kInvisible[] = {
    {0x0080, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},
    {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

// Unicode's white space (property White_Space).
constexpr Range kWhiteSpace[] = {
    {0x0009, 0x000D}, {0x0020, 0x0020}, {0x0085, 0x0085}, {0x00A0, 0x00A0}, {0x1680, 0x1680},
    {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

template <size_t N>
bool In(const Range (&ranges)[N], char32_t c) {
  return std::any_of(std::begin(ranges), std::end(ranges), [c](const Range& r) { return c >= r.first && c <= r.last; });
}

// The code point that starts at `at`, and its length; none for a byte that
// starts no well-formed sequence (it is then passed over byte by byte).
std::optional<std::pair<char32_t, size_t>> Decode(std::string_view s, size_t at) {
  const auto b = static_cast<unsigned char>(s[at]);
  if (b < 0x80) return std::pair<char32_t, size_t>{b, 1};
  size_t n = 0;
  char32_t c = 0;
  if ((b & 0xE0) == 0xC0) {
    n = 2, c = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3, c = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4, c = b & 0x07;
  } else {
    return std::nullopt;
  }
  if (at + n > s.size()) return std::nullopt;
  for (size_t i = 1; i < n; ++i) {
    const auto cont = static_cast<unsigned char>(s[at + i]);
    if ((cont & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (cont & 0x3F);
  }
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return std::pair<char32_t, size_t>{c, n};
}

// The code points of the text in order (bytes of no well-formed sequence
// left out).
std::vector<char32_t> CodePoints(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t at = 0; at < s.size();) {
    auto d = Decode(s, at);
    if (!d) {
      ++at;
      continue;
    }
    out.push_back(d->first);
    at += d->second;
  }
  return out;
}

}  // namespace

bool HasOuterWhiteSpace(std::string_view text) {
  const auto cps = CodePoints(text);
  return !cps.empty() && (In(kWhiteSpace, cps.front()) || In(kWhiteSpace, cps.back()));
}

bool HasInvisibleCharacter(std::string_view text) {
  const auto cps = CodePoints(text);
  return std::any_of(cps.begin(), cps.end(), [](char32_t c) { return In(kInvisible, c); });
}

}  // namespace bd::utils
