#pragma once

#include <array>
#include <cstdint>

// Byte fixtures of the chat servers' frames, written by hand from the
// protocol's tables (big-endian, offsets as the tables give them; echo byte
// C7, the challenge fill "BRSL-CHALLNG" and its CRC-32 52D282BF). Both the
// wallet's chat client and the chat network are checked against them, so
// that the two sides cannot agree on a misreading.
namespace bd::testnet::chat::fixtures {

// Echo to server 3 as it goes on the wire: the header with command 4 and
// coin-id type 1, length 2, then ">>".
inline constexpr std::array<uint8_t, 24> kEchoToServer3{
    0x00, 0x00, 0x03, 0x00, 0x00, 0x04, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  //
    0xC7, 0xC7, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,              //
    0x3E, 0x3E};

// Its answer: server 3, status 250, echo byte, size 12.
inline constexpr std::array<uint8_t, 12> kEchoAnswerOfServer3{0x03, 0x00, 0xFA, 0x00, 0x00, 0x00,
                                                              0xC7, 0x00, 0x00, 0x00, 0x00, 0x0C};

// The coin of the detect fixtures: serial number 0x123456, number
// 00112233445566778899aabbccddeeff at server 7.
inline constexpr uint32_t kCoinSn = 0x123456;
inline constexpr const char* kCoinAn = "00112233445566778899aabbccddeeff";

// Detect of that coin to server 7: command 1, coin-id type 3, length 37
// (challenge 16, body 19, trailer 2), 59 bytes in all.
inline constexpr std::array<uint8_t, 59> kDetectToServer7{
    0x00, 0x00, 0x07, 0x00, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,          //
    0xC7, 0xC7, 0x00, 0x25, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                      //
    0x42, 0x52, 0x53, 0x4C, 0x2D, 0x43, 0x48, 0x41, 0x4C, 0x4C, 0x4E, 0x47,          //
    0x52, 0xD2, 0x82, 0xBF,                                                          //
    0x12, 0x34, 0x56,                                                                //
    0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC,    //
    0xDD, 0xEE, 0xFF,                                                                //
    0x3E, 0x3E};

// Answers of server 7 to a detect: every coin passes (241), every coin fails
// (242), and a mixed answer for nine coins (243, size 14) whose bitmap
// passes coins 0, 2 and 8.
inline constexpr std::array<uint8_t, 12> kAllPassOfServer7{0x07, 0x00, 0xF1, 0x00, 0x00, 0x00,
                                                           0xC7, 0x00, 0x00, 0x00, 0x00, 0x0C};
inline constexpr std::array<uint8_t, 12> kAllFailOfServer7{0x07, 0x00, 0xF2, 0x00, 0x00, 0x00,
                                                           0xC7, 0x00, 0x00, 0x00, 0x00, 0x0C};
inline constexpr std::array<uint8_t, 14> kMixedOfServer7{0x07, 0x00, 0xF3, 0x00, 0x00, 0x00, 0xC7,
                                                         0x00, 0x00, 0x00, 0x00, 0x0E, 0x05, 0x01};

// A detect of 53 coins to server 0 (coin k: serial number k + 1, number the
// byte k sixteen times) is 1047 bytes, length 0x0401, and being longer than
// 1024 bytes carries in byte 6 the low byte of the CRC-32 of its bytes 22 to
// 1046: 0xB7.
inline constexpr size_t kLongDetectSize = 1047;
inline constexpr uint8_t kLongDetectLength[2] = {0x04, 0x01};
inline constexpr uint8_t kLongDetectCheckByte = 0xB7;

// A request of 1025 bytes whose byte i is i mod 251 (byte 6 left 0) has the
// check byte 0xBB.
inline constexpr uint8_t kPattern1025CheckByte = 0xBB;

}  // namespace bd::testnet::chat::fixtures
