#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "internal/brisel/brisel.h"
#include "internal/logger/logger.h"
#include "internal/packet/request.h"
#include "internal/perror/perror.h"

// One checked answer of one coin server. On the wire: a 32-byte header
// (server index, status, echo bytes, 24-bit body size, execution time, the
// 16-byte challenge proof), then the body, whose last two bytes are ">>".
namespace bd::packet {

inline constexpr size_t kResponseHeaderSize = 32;
// The body size is 24 bits wide, which bounds what a server can make us
// allocate.
inline constexpr uint32_t kMaxResponseBodySize = 0xFFFFFF;

struct ResponseHeader {
  uint32_t BodySize = 0;  // the body with its trailer
  std::array<uint8_t, 16> Hash{};
  uint32_t ExecutionTime = 0;  // nanoseconds, as the server reports them
  uint8_t Status = 0;
  uint8_t KolvaID = 0;
};

struct Response {
  ResponseHeader Header;
  // The body without its trailer, decrypted when the request was encrypted.
  Bytes Data;

  // Decrypts Data in place with the key coin's number for KolvaID: the same
  // key and counter block as the request, the key stream restarted.
  perror::Result<> Decrypt(const logger::Context& ctx, const brisel::Brisel& keyCoin);
};

// Checks the answer header of server `index` to `request` and returns the
// Response with a zeroed body buffer of BodySize bytes. ERROR_KOLVA_UNAVAILABLE
// "Invalid KOLVA Index", "Echo bytes mismatch" or "Body is too small".
perror::Result<Response> ParseResponse(const logger::Context& ctx, int index, const RequestPacket& request,
                                       std::span<const uint8_t, kResponseHeaderSize> headerBuf);

// Checks the server's proof that it read this request's challenge: the plain
// challenge when the request went unencrypted, else the challenge XOR the key
// coin's number for the server. ERROR_KOLVA_UNAVAILABLE "Hash challenge does
// not match".
perror::Result<> ValidateChallenge(const logger::Context& ctx, int index, const RequestPacket& request,
                                   const std::array<uint8_t, 16>& hash);

// Cuts the trailer ">>" off a non-empty body; false when the body does not
// end with it. An empty body is left alone.
bool CutTrailer(Response& response);

}  // namespace bd::packet
