#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// The line reading shared by the server lists and their cache files.
namespace bd::listfile {

// These files keep lines well under this; a longer one means the file is
// not what it should be.
inline constexpr size_t kMaxLineSize = 64 * 1024;

struct Lines {
  std::vector<std::string_view> Text;  // views into the text read
  bool TooLong = false;                // a line over the limit ended the reading
};

// Splits at LF, drops a CR before it, accepts a last line without LF, and
// stops at the first line longer than maxLine (that line is not returned).
Lines SplitLines(std::string_view text, size_t maxLine = kMaxLineSize);

// The fields of a line at every `sep`: n separators give n + 1 fields, empty
// ones included, so that two blanks in a row are seen.
std::vector<std::string_view> Split(std::string_view line, char sep);

}  // namespace bd::listfile
