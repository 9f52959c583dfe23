/*
 * Checks a coin server's answer against the request that caused it. ParseResponse tests the header
 * first and returns a Response whose zeroed buffer still has to be filled with the body;
 * ValidateChallenge then compares the header's hash with the proof the request leads to. Decrypt
 * and CutTrailer both rewrite the body in Data.
 */
#include "internal/packet/response.h"

#include "internal/config/constants.h"
#include "internal/utils/utils.h"

namespace bd::packet {

namespace {

std::unexpected<perror::Error> Unavailable(std::string message) {
  return perror::Fail(perror::ERROR_KOLVA_UNAVAILABLE, std::move(message));
}

}  // namespace

perror::Result<> Response::Decrypt(const logger::Context& ctx, const brisel::Brisel& keyCoin) {
  // KolvaID indexes Ans below, so an id past its end is refused first. Data is assigned only once
  // decryption has succeeded.
  if (Header.KolvaID >= keyCoin.Ans.size()) {
    return Unavailable("Invalid KOLVA Index");
  }
  auto plain = utils::Decrypt(ctx, keyCoin.Ans[Header.KolvaID], keyCoin.Sn, Header.KolvaID, Data);
  if (!plain) return std::unexpected(plain.error());
  Data = std::move(*plain);
  return {};
}

perror::Result<Response> ParseResponse(const logger::Context& ctx, int index, const RequestPacket& request,
                                       std::span<const uint8_t, kResponseHeaderSize> h) {
  const auto& log = logger::L(ctx);
  if (h[0] != index) {
    log.Errorf("Invalid kIdx returned %d for us", h[0]);
    return Unavailable("Invalid KOLVA Index");
  }
  const auto& no = request.Header.NO;
  if (h[6] != no[6] || h[7] != no[7]) {
    // The echo bytes of a locker request come from the locker key: not logged.
    log.Errorf("KOLVA%d, echo bytes mismatch", index);
    return Unavailable("Echo bytes mismatch");
  }
  // Bytes 9 to 11 hold the size, high byte first: 00 01 02 gives 258.
  const uint32_t size = (uint32_t{h[9]} << 16) | (uint32_t{h[10]} << 8) | h[11];
  // One byte cannot hold the two-byte trailer, while 0 passes as an answer without a body.
  if (size == 1) {
    return Unavailable("Body is too small");
  }
  Response r;
  r.Header.BodySize = size;
  r.Header.KolvaID = h[0];
  r.Header.Status = h[2];
  r.Header.ExecutionTime = (uint32_t{h[12]} << 24) | (uint32_t{h[13]} << 16) | (uint32_t{h[14]} << 8) | h[15];
  std::copy(h.begin() + 16, h.end(), r.Header.Hash.begin());
  r.Data.assign(size, 0);
  return r;
}

perror::Result<> ValidateChallenge(const logger::Context& ctx, int index, const RequestPacket& request,
                                   const std::array<uint8_t, 16>& hash) {
  const auto& log = logger::L(ctx);
  std::array<uint8_t, 16> expected{};
  if (request.Encrypted()) {
    if (!request.SavedEncryptionCoin || index < 0 || index >= config::TOTAL_KOLVA_NUMBER) {
      return Unavailable("Hash challenge does not match");
    }
    // Uses the Challenge field because Data holds its encrypted form: number byte 0xA5 and
    // challenge byte 0x0F expect 0xAA.
    const brisel::Number& an = request.SavedEncryptionCoin->Ans[index];
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = an[i] ^ request.Challenge[i];
  } else {
    // A plain request has its challenge at the front of Data; the length check keeps the copy
    // inside it.
    if (request.Data.size() < expected.size()) return Unavailable("Hash challenge does not match");
    std::copy(request.Data.begin(), request.Data.begin() + expected.size(), expected.begin());
  }
  if (hash != expected) {
    return Unavailable("Hash challenge does not match");
  }
  log.Debugf("KOLVA%d, challenge validated", index);
  return {};
}

bool CutTrailer(Response& response) {
  const size_t n = response.Data.size();
  if (n == 0) return true;
  // The length is tested first because n - 2 would wrap for a one-byte body.
  if (n < kTrailerSize || response.Data[n - 2] != '>' || response.Data[n - 1] != '>') return false;
  response.Data.resize(n - kTrailerSize);
  return true;
}

}  // namespace bd::packet
