#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "tests/support/testnet.h"

// What the handlers of the service commands share to read request bodies
// and to answer with one verdict per coin.
namespace bd::testnet::service {

inline constexpr uint8_t kStatusFindNone = 208;
inline constexpr uint8_t kStatusFindAn = 209;
inline constexpr uint8_t kStatusFindPan = 210;
inline constexpr uint8_t kStatusFindMix = 211;
inline constexpr uint8_t kStatusFail = 251;

using Coin = std::pair<uint8_t, uint32_t>;  // denomination, serial number

uint32_t ReadBe32(const uint8_t* p);
void AppendBe32(Bytes& out, uint32_t v);
Number ReadNumber(const uint8_t* p);
// The denomination byte and the serial number at p.
Coin ReadCoin(const uint8_t* p);

// 241 when every coin passed, 242 when none did, else 243 with the bitmap
// (coin i is bit i mod 8 of byte i div 8). No coins is an invalid length.
Answer Verdicts(const std::vector<bool>& passed);

// True for the fifteen denomination codes 248..255 and 0..6.
bool ValidDenomination(uint8_t d);

}  // namespace bd::testnet::service
