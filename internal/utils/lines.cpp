/*
 * Cuts a text into views at LF in one forward pass without copying, so the result may be used only
 * as long as the caller's text lives.
 */
#include "internal/utils/utils.h"

namespace bd::utils {

Lines SplitLines(std::string_view text, size_t maxLine) {
  Lines lines;
  size_t pos = 0;
  while (pos < text.size()) {
    const auto lf = text.find('\n', pos);
    const size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() > maxLine) {
      lines.TooLong = true;
      break;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.Text.push_back(line);
  }
  return lines;
}

}  // namespace bd::utils
