#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The coin servers' side of the wire format, written from the protocol's
// tables on its own (it shares no code with the wallet's packet layer, so a
// misreading on one side shows up as a failing exchange, not as agreement).
namespace bd::testnet {

using Bytes = std::vector<uint8_t>;

inline constexpr size_t kHeaderSize = 32;

// The request header as a server reads it: offsets 0..31, big-endian.
struct RequestHead {
  uint8_t version = 0;    // 0
  uint8_t split = 0;      // 1
  uint8_t server = 0;     // 2: index of the server asked
  uint8_t shard = 0;      // 3
  uint8_t group = 0;      // 4
  uint8_t command = 0;    // 5
  uint16_t coinId = 0;    // 6-7
  uint8_t encryption = 0; // 16
  uint8_t keyDenomination = 0;  // 17
  uint32_t keySn = 0;     // 18-21
  uint16_t length = 0;    // 22-23: challenge, body and trailer
  std::array<uint8_t, 8> nonce{};  // 24-31
};

RequestHead ReadRequestHead(std::span<const uint8_t, kHeaderSize> b);

// The answer header a server writes.
struct AnswerHead {
  uint8_t server = 0;          // 0
  uint8_t status = 0;          // 2
  std::array<uint8_t, 2> echo{};  // 6-7: request bytes 30 and 31
  uint32_t bodySize = 0;       // 9-11: 24 bits, body including its trailer
  uint32_t executionNs = 0;    // 12-15
  std::array<uint8_t, 16> proof{};  // 16-31
};

std::array<uint8_t, kHeaderSize> WriteAnswerHead(const AnswerHead& h);

// The AES-128-CTR counter block of a key coin's serial number: the shared
// five-byte prefix, the low 24 bits of the serial number, eight zeros.
std::array<uint8_t, 16> CounterBlock(uint32_t sn);

// AES-128-CTR with a 16-byte key; an empty result only for an empty input.
Bytes Ctr(const std::array<uint8_t, 16>& key, uint32_t sn, std::span<const uint8_t> data);

// True when the 16 bytes are the fill followed by its CRC-32 (big-endian).
bool ChallengeIsSound(std::span<const uint8_t, 16> challenge);

}  // namespace bd::testnet
