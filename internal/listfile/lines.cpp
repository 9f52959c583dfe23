#include "internal/listfile/lines.h"

namespace bd::listfile {

Lines SplitLines(std::string_view text, size_t maxLine) {
  Lines lines;
  size_t pos = 0;
  while (pos < text.size()) {
    const auto lf = text.find('\n', pos);
    const size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > maxLine) {
      lines.TooLong = true;
      break;
    }
    lines.Text.push_back(line);
  }
  return lines;
}

std::vector<std::string_view> Split(std::string_view line, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= line.size(); ++i) {
    if (i == line.size() || line[i] == sep) {
      parts.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace bd::listfile
