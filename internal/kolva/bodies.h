#pragma once

#include "internal/brisel/brisel.h"
#include "internal/packet/request.h"

// The pieces that coin command bodies are made of (big-endian).
namespace bd::kolva {

// The denomination byte and the 4-byte serial number.
void AppendCoinId(packet::Bytes& body, const brisel::Brisel& coin);
// A number's 16 bytes.
void AppendNumber(packet::Bytes& body, const brisel::Number& number);

}  // namespace bd::kolva
