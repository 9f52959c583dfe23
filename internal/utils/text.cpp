/*
 * Small byte-by-byte text helpers: hex in both directions, two digits to a byte with the high half
 * first, and plain checks and replacements on names and tags.
 */
#include <string>

#include "internal/utils/utils.h"

namespace bd::utils {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Gives -1 for a character that is no hex digit, which HexDecode must test before it joins the two
// halves.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool IsCollection(std::string_view name) {
  return name.starts_with('@') && name.find('-') != std::string_view::npos;
}

std::string FixTag(std::string_view btag) {
  std::string tag(btag);
  for (char& c : tag) {
    if (c == '/' || c == '.' || c == '\\') c = '-';
  }
  return tag;
}

std::string HexEncode(std::span<const uint8_t> b) {
  std::string out;
  out.reserve(b.size() * 2);
  for (uint8_t v : b) {
    out.push_back(kHexDigits[v >> 4]);
    out.push_back(kHexDigits[v & 0x0f]);
  }
  return out;
}

// The message names the offset only: the text is often a secret number.
perror::Result<Bytes> HexDecode(std::string_view hex) {
  if (hex.size() % 2 != 0) {
    return perror::Fail(perror::ERROR_DECODE_HEX, "Failed to decode hex: odd length");
  }
  Bytes out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexValue(hex[i]);
    const int lo = HexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) {
      const size_t at = hi < 0 ? i : i + 1;
      return perror::Fail(perror::ERROR_DECODE_HEX,
                          "Failed to decode hex: invalid character at offset " + std::to_string(at));
    }
    // Both halves are 0 to 15 here, so the result fits a byte: "a5" gives 10 << 4 | 5 = 165.
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace bd::utils
