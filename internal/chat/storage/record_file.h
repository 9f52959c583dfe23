#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/files/files.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// What the history files and the contacts file share: text files of one
// record a line, each line ended by CR LF (LF alone is read too), read whole
// through the file layer and rewritten whole. Internal to package storage.
namespace bd::chat::storage::records {

// The longest line of the contacts file, without its line end. A store
// never writes a longer record, and a reader that meets one fails rather
// than cutting it. (The history's records have a limit of their own,
// history.h.)
inline constexpr size_t kMaxLine = 65535;

// The record separator.
inline constexpr std::string_view kLineEnd = "\r\n";

struct FileText {
  bool Exists = false;
  std::string Text;
};

// The whole file, at most maxBytes of it; Exists false (and no error) when
// there is none. Errors are those of the file layer, which refuses what is
// no regular file (a named pipe, a link) without waiting on it.
perror::Result<FileText> ReadWhole(const files::Path& path, uint64_t maxBytes = files::kReadLimit);

// The coded error of a file that could not be read: `message`, with the
// file layer's reason as its details (it names the path and why, never
// what the file holds).
perror::Error ReadError(const perror::Error& cause, const std::string& message);

// The trimmed lines of text. A line of more than maxLine bytes before its
// line end fails with `code` and `message`, its details naming the line and
// the limit.
perror::Result<std::vector<std::string_view>> RecordLines(std::string_view text, size_t maxLine, int64_t code,
                                                          const std::string& message);

// The text without blanks, tabs, CR, LF, VT and FF at its ends.
std::string_view Trim(std::string_view text);

// text split at every `sep` (an empty text gives one empty part).
std::vector<std::string_view> Split(std::string_view text, std::string_view sep);

// A decimal integer with an optional sign ("+" or "-") that fits int64.
std::optional<int64_t> ParseSigned(std::string_view text);

// A file-layer failure as the coded error of its step: openMessage when the
// file (or its temporary twin) could not be opened or made, else
// writeMessage; the file layer's text is its detail.
perror::Error FileError(const perror::Error& e, const std::string& openMessage, const std::string& writeMessage);

}  // namespace bd::chat::storage::records
