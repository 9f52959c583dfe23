#pragma once

#include <string_view>

#include "internal/brisel/brisel.h"
#include "internal/packet/request.h"

// The pieces that coin command bodies are made of (big-endian).
namespace bd::kolva {

// The denomination byte and the 4-byte serial number.
void AppendCoinId(packet::Bytes& body, const brisel::Brisel& coin);
// A number of 32 hex digits as 16 bytes. Anything else goes out as 16 zero
// bytes, so that the coin keeps its place in the request (answers name coins
// by position), and false is returned.
bool AppendNumber(packet::Bytes& body, std::string_view hex);
// True for a number of exactly 32 hex digits.
bool IsNumber(std::string_view hex);

}  // namespace bd::kolva
