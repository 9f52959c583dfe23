#pragma once

#include <array>
#include <cstdint>

// Byte fixtures of the serial-number and shard commands, written by hand
// from the protocol's tables (big-endian). The wallet's readers and the
// test servers' writers are both checked against them.
namespace bd::testnet::fixtures {

// A free-number answer: denomination 0, one range 100..104 and the single
// serial number 7 (six numbers).
inline constexpr std::array<uint8_t, 15> kOfferRange100To104And7{0x00, 0x01, 0x01,                                //
                                                                 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x68,  //
                                                                 0x00, 0x00, 0x00, 0x07};

// The number a server makes for picked-up coin 1:0x123456 from the seed
// 00 01 02 .. 0f: MD5 of 01 00 12 34 56 05 06 07 08 09 0a 0b 0c 0d 0e 0f.
inline constexpr std::array<uint8_t, 16> kPickupSeed{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                                     0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
inline constexpr const char* kPickupNumberOf1x123456 = "2e8b51e690038d5190cc6f91573b6090";

}  // namespace bd::testnet::fixtures
