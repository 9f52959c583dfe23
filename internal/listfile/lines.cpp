/*
 * Cuts a line into views of the caller's text, which must outlive them.
 */
#include "internal/listfile/lines.h"

namespace bd::listfile {

std::vector<std::string_view> Split(std::string_view line, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= line.size(); ++i) {
    // The end counts as a separator: "a,," gives "a", "" and "".
    if (i == line.size() || line[i] == sep) {
      parts.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace bd::listfile
