/*
 * Turns the query's two texts into a Size, checking the width first; unreadable text is no error.
 */
#include "internal/ui/resize_request.h"

#include <charconv>
#include <optional>
#include <string_view>

namespace bd::ui {

namespace {

std::optional<std::string> First(const std::multimap<std::string, std::string>& query, const std::string& key) {
  // Equal keys keep their insertion order and lower_bound lands on the first; find might return
  // any.
  auto it = query.lower_bound(key);
  if (it == query.end() || it->first != key) return std::nullopt;
  return it->second;
}

// An optional sign and decimal digits, as the page writes a number.
int DecimalOrZero(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    // from_chars takes a minus but no plus, hence the removal above; without this check "+-5"
    // would read as -5.
    if (text.starts_with('-')) return 0;
  }
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "12px" stops at the p and gives 0, not 12.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

}  // namespace

perror::Result<Size> ReadResizeRequest(const std::multimap<std::string, std::string>& query) {
  auto w = First(query, "w");
  if (!w) return perror::Fail(perror::ERROR_VALIDATE, "Width must be defined");
  auto h = First(query, "h");
  if (!h) return perror::Fail(perror::ERROR_VALIDATE, "Height must be defined");
  return Size{DecimalOrZero(*w), DecimalOrZero(*h)};
}

}  // namespace bd::ui
