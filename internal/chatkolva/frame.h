#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "internal/config/constants.h"
#include "internal/perror/perror.h"

// The frames of the chat servers. A request is a 22-byte header, a 16-byte
// challenge (none in echo requests), the command's body and the trailer
// ">>"; an answer is a 12-byte header and a body. Integers are big-endian.
//
//   request header  2 server index, 4-5 command code, 6 check byte of a long
//                   request, 7-8 coin-id type (1 echo, 3 others), 12 and 13
//                   the echo byte, 14-15 length of everything after the
//                   header (written by the transport), the rest 0
//   answer header   0 server index, 2 status, 6 echo byte, 9-11 size of the
//                   whole answer (24 bits), the rest not read
namespace bd::chatkolva {

using Bytes = std::vector<uint8_t>;

inline constexpr int kServers = config::TOTAL_KOLVA_NUMBER;
inline constexpr size_t kRequestHeaderSize = 22;
inline constexpr size_t kChallengeSize = 16;
inline constexpr size_t kTrailerSize = 2;
inline constexpr size_t kAnswerHeaderSize = 12;
inline constexpr size_t kSnSize = 3;
inline constexpr size_t kAnSize = 16;
// A longer request of a command that marks its long requests carries the
// low byte of the CRC-32 of everything after its header in byte 6.
inline constexpr size_t kLongRequestSize = 1024;
// The length field has 16 bits: a longer request cannot be framed.
inline constexpr size_t kMaxRequestSize = kRequestHeaderSize + 0xFFFF;

using RequestHeader = std::array<uint8_t, kRequestHeaderSize>;

// One request per server index; an empty entry is a server that is not
// asked.
using Requests = std::array<Bytes, kServers>;

RequestHeader GetHeaderCommon(uint16_t code, uint16_t coinIdType, int index);
// The echo's header (coin-id type 1) and every other command's (type 3).
RequestHeader GetHeader(uint16_t code, int index);
RequestHeader GetHeaderChat(uint16_t code, int index);
// The fill followed by its CRC-32, big-endian.
std::array<uint8_t, kChallengeSize> GetChallenge();
std::string_view GetSignature();

// The echo request of server `index`: header and trailer, 24 bytes.
Bytes EchoRequest(int index);
// Header, challenge, body and trailer of any other command.
Bytes ChatRequest(uint16_t code, int index, std::span<const uint8_t> body);

// Byte 6 of every present request longer than 1024 bytes: the low 8 bits of
// the CRC-32 of its bytes from 22 on.
void UpdateHeaderUdpPackets(Requests& requests);
// Bytes 14-15: the length after the header. False, with nothing written,
// for a request shorter than its header or too long for the field.
bool WriteLengthField(Bytes& request);

// The code in bytes 4-5 of a request of at least 22 bytes.
uint16_t RequestCode(std::span<const uint8_t> request);

// Body fields: the low 24 bits of a serial number; an authenticity number
// of 32 hex digits as its 16 bytes (4120 for anything else); 2- and 4-byte
// numbers.
void AppendSn(Bytes& out, uint32_t sn);
perror::Result<> AppendAn(Bytes& out, std::string_view hex);
void AppendUint16(Bytes& out, uint16_t v);
void AppendUint32(Bytes& out, uint32_t v);
// The same fields read back from `at` on; the caller checks that the bytes
// are there.
uint32_t ReadSn(std::span<const uint8_t> in, size_t at);
uint16_t ReadUint16(std::span<const uint8_t> in, size_t at);
uint32_t ReadUint32(std::span<const uint8_t> in, size_t at);

struct AnswerHeader {
  uint8_t index = 0;
  uint8_t status = 0;
  uint8_t echo = 0;
  uint32_t size = 0;
};
// The header of an answer; none when fewer than 12 bytes came.
std::optional<AnswerHeader> ReadAnswerHeader(std::span<const uint8_t> answer);
// The answer after its header (empty when it has only its header).
std::span<const uint8_t> AnswerBody(std::span<const uint8_t> answer);

}  // namespace bd::chatkolva
