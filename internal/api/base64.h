#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/perror/perror.h"

// Standard base64 (RFC 4648, with padding), as the page sends coin data.
namespace bd::api {

// The bytes, or a plain error "illegal base64 data at input byte N" naming
// the first offending byte (N counted from 0).
perror::Result<std::vector<uint8_t>> DecodeBase64(std::string_view text);

}  // namespace bd::api
