/*
 * Turns a history file into trimmed record lines and their fields, and turns file-layer failures
 * into the errors that the history reports. A reader takes the text from ReadWhole, cuts it with
 * RecordLines, then takes each line apart with Split and ParseSigned. Lines and fields are views,
 * so the text they were cut from must outlive them.
 */
#include "internal/chat/storage/record_file.h"

#include <charconv>

#include "internal/utils/utils.h"

namespace bd::chat::storage::records {

perror::Result<FileText> ReadWhole(const files::Path& path, uint64_t maxBytes) {
  auto& env = files::Current();
  auto there = env.Exists(path);
  if (!there) return perror::Fail(there.error());
  // A missing file is a success with Exists unset, which lets the caller tell it from an empty
  // file.
  if (!*there) return FileText{};
  auto bytes = env.Read(path, maxBytes);
  if (!bytes) return perror::Fail(bytes.error());
  return FileText{true, std::string(bytes->begin(), bytes->end())};
}

perror::Error ReadError(const perror::Error& cause, const std::string& message) {
  return perror::NewWithDetails(perror::ERROR_INTERNAL, message, {cause.Text()});
}

perror::Result<std::vector<std::string_view>> RecordLines(std::string_view text, size_t maxLine, int64_t code,
                                                          const std::string& message) {
  // The splitter counts a CR before the LF as part of the line, and gives
  // the line without it.
  const utils::Lines lines = utils::SplitLines(text, maxLine + 1);
  std::vector<std::string_view> out;
  out.reserve(lines.Text.size());
  for (std::string_view line : lines.Text) {
    // Catches a line of maxLine + 1 bytes that has no CR: the splitter's limit lets it through.
    if (line.size() > maxLine) break;
    out.push_back(Trim(line));
  }
  if (lines.TooLong || out.size() < lines.Text.size()) {
    // `out` holds just the lines before the long one, so its size plus one is that line's number.
    return perror::Fail(perror::NewWithDetails(
        code, message,
        {"line " + std::to_string(out.size() + 1) + " is longer than " + std::to_string(maxLine) + " bytes"}));
  }
  return out;
}

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(kSpace);
  // A blank line gives a view with a null data pointer, so no offset into the text can be taken
  // from it.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Neighbouring separators give empty fields: "a  b" split at " " is "a", "", "b". An empty `sep`
// would never advance.
std::vector<std::string_view> Split(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(sep, start);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(start, at - start));
    start = at + sep.size();
  }
  parts.push_back(text.substr(start));
  return parts;
}

std::optional<int64_t> ParseSigned(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    // from_chars takes a minus but no plus; without this check "+-5" would read as -5.
    if (text.starts_with('-')) return std::nullopt;
  }
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The number must fill the whole text: "12x" fails, as does a value beyond 64 bits.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

perror::Error FileError(const perror::Error& e, const std::string& openMessage, const std::string& writeMessage) {
  // The file layer's texts begin with the step that failed.
  const std::string text = e.Text();
  const bool opening = text.starts_with("open ") || text.starts_with("create temporary for ");
  return perror::NewWithDetails(perror::ERROR_INTERNAL, opening ? openMessage : writeMessage, {text});
}

}  // namespace bd::chat::storage::records
