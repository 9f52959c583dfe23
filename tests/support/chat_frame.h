#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The chat servers' side of their frames, written from the protocol's
// tables on its own (nothing of the wallet's chat client is used, so a
// misreading on one side shows as a failing exchange, not as agreement).
//
//   request  0-1 0, 2 server index, 3 0, 4-5 command code, 6 check byte,
//            7-8 coin-id type, 9-11 0, 12 and 13 echo byte, 14-15 length
//            after the header, 16-21 0; then the 16-byte challenge (not in
//            echo requests), the body and ">>"
//   answer   0 server index, 2 status, 6 echo byte, 9-11 size of the whole
//            answer (24 bits); then the body
namespace bd::testnet::chat {

using Bytes = std::vector<uint8_t>;

inline constexpr size_t kRequestHead = 22;
inline constexpr size_t kAnswerHead = 12;
inline constexpr uint16_t kEcho = 4;

// Statuses the chat servers send.
inline constexpr uint8_t kInvalidKolva = 18;
inline constexpr uint8_t kInvalidCommand = 24;
inline constexpr uint8_t kDamaged = 31;
inline constexpr uint8_t kInvalidLength = 32;
inline constexpr uint8_t kInvalidEnd = 33;
inline constexpr uint8_t kBadChallenge = 34;
inline constexpr uint8_t kAllPass = 241;
inline constexpr uint8_t kAllFail = 242;
inline constexpr uint8_t kMixed = 243;
inline constexpr uint8_t kSuccess = 250;
inline constexpr uint8_t kFail = 251;

struct RequestFrame {
  uint8_t server = 0;
  uint16_t code = 0;
  uint8_t checkByte = 0;
  uint16_t coinIdType = 0;
  uint8_t echo = 0;      // byte 12
  uint16_t length = 0;   // bytes 14-15
  Bytes body;            // after the challenge, without the trailer
};

// A request as a server reads it: none, with the status to answer, when it
// is not a sound frame (length, trailer, challenge, check byte).
struct Parsed {
  std::optional<RequestFrame> frame;
  uint8_t status = 0;  // why not, when there is no frame
};
Parsed ParseRequest(std::span<const uint8_t> request);

// The answer header and body.
Bytes WriteAnswer(uint8_t server, uint8_t status, uint8_t echo, std::span<const uint8_t> body);

// The low 8 bits of the CRC-32 of the bytes after the header.
uint8_t CheckByte(std::span<const uint8_t> request);

// Big-endian body fields: serial numbers in 3 bytes, counts in 2, ids and
// times in 4. A reader takes the bytes from `at` on; the caller checks that
// they are there.
uint32_t GetSn(std::span<const uint8_t> in, size_t at);
uint32_t GetU32(std::span<const uint8_t> in, size_t at);
void PutSn(Bytes& out, uint32_t v);
void PutU16(Bytes& out, uint16_t v);
void PutU32(Bytes& out, uint32_t v);

}  // namespace bd::testnet::chat
