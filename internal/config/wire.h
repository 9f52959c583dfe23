#pragma once

#include <array>
#include <cstdint>

// Wire constants that only this wallet and its own coin servers must agree
// on. They are defined here once; the client, the helpers and the local test
// network all take them from this header.
namespace bd::config {

// The first five bytes of the AES counter block of every encrypted body.
inline constexpr std::array<uint8_t, 5> kCounterPrefix{0x42, 0x52, 0x53, 0x4C, 0x51};

// The first twelve challenge bytes of every request; the last four are their
// CRC-32. A server that knows them can tell a request of this wallet from
// noise before it decrypts anything.
inline constexpr std::array<uint8_t, 12> kChallengeFill{0x42, 0x52, 0x53, 0x4C, 0x2D, 0x43,
                                                        0x48, 0x41, 0x4C, 0x4C, 0x4E, 0x47};

// Request bytes 30 and 31 of an unencrypted request, which every answer must
// repeat at its bytes 6 and 7.
inline constexpr std::array<uint8_t, 2> kEchoBytes{0xB5, 0x5A};

// The chat servers' requests carry the same challenge (kChallengeFill and
// its CRC-32) and this echo byte twice, at their bytes 12 and 13; a TCP
// answer repeats it at its byte 6.
inline constexpr uint8_t kChatEchoByte = 0xC7;

// The two bytes in front of the plain text of every chat message and file
// that one installation sends another, checked by the receiver after
// decryption.
inline constexpr std::array<uint8_t, 2> kMessageMarker{0x42, 0x4D};

}  // namespace bd::config
