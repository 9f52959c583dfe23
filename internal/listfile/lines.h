#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "internal/utils/utils.h"

// The line reading shared by the server lists and their cache files.
namespace bd::listfile {

// These files keep lines well under this; a longer one means the file is
// not what it should be.
inline constexpr size_t kMaxLineSize = 64 * 1024;

using Lines = utils::Lines;

// The lines of a list or cache file (utils::SplitLines with this limit):
// a line longer than maxLine ends the reading and is not returned.
inline Lines SplitLines(std::string_view text, size_t maxLine = kMaxLineSize) {
  return utils::SplitLines(text, maxLine);
}

// The fields of a line at every `sep`: n separators give n + 1 fields, empty
// ones included, so that two blanks in a row are seen.
std::vector<std::string_view> Split(std::string_view line, char sep);

}  // namespace bd::listfile
