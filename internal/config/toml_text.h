#pragma once

#include <string>
#include <string_view>

namespace bd::config {

// A TOML basic string with its quotes: backslash, quote and every control
// character escaped, so no text can end the string or start a new key.
std::string TomlQuote(std::string_view s);

}  // namespace bd::config
