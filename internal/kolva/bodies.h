#pragma once

#include "internal/brisel/brisel.h"
#include "internal/packet/request.h"

// The pieces that coin command bodies are made of (big-endian).
namespace bd::kolva {

// The denomination byte and the 4-byte serial number.
void AppendCoinId(packet::Bytes& body, const brisel::Brisel& coin);
// A number's 16 bytes.
void AppendNumber(packet::Bytes& body, const brisel::Number& number);

// The 4-byte number at p, as answers carry them.
inline uint32_t ReadBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace bd::kolva
