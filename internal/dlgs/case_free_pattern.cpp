#include "internal/dlgs/gtk_dialogs.h"

namespace bd::dlgs {

std::string CaseFreePattern(const std::string& pattern) {
  std::string out;
  bool in_set = false;  // a [...] of the pattern's own is copied as it is
  for (char c : pattern) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (in_set || !letter) {
      if (c == '[') in_set = true;
      if (c == ']') in_set = false;
      out += c;
      continue;
    }
    const char lower = static_cast<char>(c | 0x20);
    out += '[';
    out += lower;
    out += static_cast<char>(lower & ~0x20);
    out += ']';
  }
  return out;
}

}  // namespace bd::dlgs
