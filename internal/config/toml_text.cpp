/*
 * Builds the quoted text in one pass over the bytes; those of UTF-8 sequences, all 0x80 or above,
 * come out unchanged.
 */
#include "internal/config/toml_text.h"

#include <cstdio>

namespace bd::config {

std::string TomlQuote(std::string_view s) {
  std::string out = "\"";
  // Unsigned, since as negative chars bytes from 0x80 up would pass the test for control
  // characters.
  for (unsigned char ch : s) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (ch < 0x20 || ch == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", ch);
          out += buf;
        } else {
          out += static_cast<char>(ch);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace bd::config
