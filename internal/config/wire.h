#pragma once

#include <array>
#include <cstdint>

// Wire constants that only this wallet and its own coin servers must agree
// on. They are defined here once; the client, the helpers and the local test
// network all take them from this header.
namespace bd::config {

// The first five bytes of the AES counter block of every encrypted body.
inline constexpr std::array<uint8_t, 5> kCounterPrefix{0x42, 0x52, 0x53, 0x4C, 0x51};

}  // namespace bd::config
