#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/brisel/brisel.h"
#include "internal/config/constants.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// One request to one coin server: the 32-byte header, the 16-byte challenge,
// the command body and the trailer ">>". Challenge and body are encrypted
// with AES-128-CTR when the header's EN says so (1: the wallet's encryption
// coin, 2: a locker key); the trailer never is.
namespace bd::packet {

using Bytes = std::vector<uint8_t>;

inline constexpr size_t kRequestHeaderSize = 32;
inline constexpr size_t kChallengeSize = 16;
inline constexpr size_t kTrailerSize = 2;
// BL is 16 bits wide: challenge, body and trailer must fit in it.
inline constexpr size_t kMaxRequestLength = 0xFFFF;
// The longest body that a request can carry.
inline constexpr size_t kMaxBodySize = kMaxRequestLength - kChallengeSize - kTrailerSize;
// The shortest locker key that names its coin (denomination byte and
// serial number).
inline constexpr size_t kMinLockerKeySize = 5;

using ChallengeBytes = std::array<uint8_t, kChallengeSize>;

// The request header, fields in wire order; every number is big-endian on
// the wire.
struct RequestHeader {
  uint8_t VR = 1;
  uint8_t SP = 0;
  uint8_t DA = 0;  // index of the server asked
  uint8_t SH = 0;  // shard of the coins, where the command has one
  uint8_t CG = 0;  // command group
  uint8_t CM = 0;  // command code
  uint16_t ID = 0; // coin id of the edition
  uint8_t PL = 1;
  uint16_t AP = 0;
  uint8_t CP = 0;
  uint8_t TR = 0;
  uint8_t AI = 0;
  uint16_t RE = 0;
  uint8_t EN = 0;   // encryption type
  uint8_t DE = 0;   // denomination of the key coin
  uint32_t SN = 0;  // serial number of the key coin
  uint16_t BL = 0;  // length of challenge, body and trailer
  std::array<uint8_t, 8> NO{};  // nonce; bytes 6 and 7 are echoed back

  std::array<uint8_t, kRequestHeaderSize> Serialize() const;
};

struct RequestPacket {
  RequestHeader Header;
  // As generated, never encrypted: the answer's proof is checked against it.
  ChallengeBytes Challenge{};
  // Challenge, body and trailer as they go on the wire.
  Bytes Data;
  // The coin whose authenticity number for this server keyed the request.
  std::optional<brisel::Brisel> SavedEncryptionCoin;
  // Why this request must not be sent (empty when it may): a locker key too
  // short to name its coin, or a length that BL cannot hold.
  std::string Refusal;

  // The fill followed by its CRC-32.
  static ChallengeBytes GetChallenge();
  // Sixteen 0xFF bytes: what a request whose encryption failed carries.
  static ChallengeBytes GetCorruptedChallenge();
  static std::string_view GetSignature() { return ">>"; }

  // EN names a key (the encryption coin or a locker key).
  bool Encrypted() const { return Header.EN == config::ENCRYPTION_TYPE_AES || Header.EN == config::ENCRYPTION_TYPE_LOCKER; }
};

// Builds the request for server `ridx`. A non-empty `encAn` (a locker key,
// at least 5 bytes) keys it with EN 2; else `encryptionCoin` keys it with
// EN 1; neither, or ENCRYPTION_DISABLED, leaves it plain. Never fails: a
// request that must not go out carries its Refusal, and one whose encryption
// failed goes out in the corrupted form (the corrupted challenge alone, BL 0).
RequestPacket NewRequestPacketCommon(const logger::Context& ctx, int ridx, uint8_t cg, uint8_t command,
                                     std::span<const uint8_t> data, std::span<const uint8_t> encAn,
                                     const std::optional<brisel::Brisel>& encryptionCoin, uint8_t shardID);

// The bytes that go on the wire: the header, then Data unchanged. Refuses a
// request with a Refusal or with more Data than BL can describe, so that no
// server ever receives a length that wrapped.
perror::Result<Bytes> SerializePacket(const logger::Context& ctx, const RequestPacket& request);

}  // namespace bd::packet
