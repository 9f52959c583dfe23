#include "internal/packet/request.h"

#include <algorithm>

#include "internal/config/config.h"
#include "internal/config/wire.h"
#include "internal/utils/utils.h"

namespace bd::packet {

namespace {

void PutBE16(uint8_t* out, uint16_t v) {
  out[0] = static_cast<uint8_t>(v >> 8);
  out[1] = static_cast<uint8_t>(v);
}

void PutBE32(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v >> 24);
  out[1] = static_cast<uint8_t>(v >> 16);
  out[2] = static_cast<uint8_t>(v >> 8);
  out[3] = static_cast<uint8_t>(v);
}

std::array<uint8_t, 8> PlainNonce() {
  std::array<uint8_t, 8> no{};
  no[6] = config::kEchoBytes[0];
  no[7] = config::kEchoBytes[1];
  return no;
}

// The key coin of a locker key: byte 0 is the denomination, bytes 1 to 4 the
// serial number, and the whole key is the number for this one server when
// it has the 16 bytes of a number.
brisel::Brisel LockerKeyCoin(int ridx, std::span<const uint8_t> key) {
  const uint32_t sn = (uint32_t{key[1]} << 24) | (uint32_t{key[2]} << 16) | (uint32_t{key[3]} << 8) | key[4];
  brisel::Brisel coin = brisel::NewFromData(config::COIN_ID.load(), key[0], sn, "");
  if (key.size() == brisel::kNumberSize) {
    brisel::Number number{};
    std::copy(key.begin(), key.end(), number.begin());
    coin.SetAn(ridx, number);
  }
  return coin;
}

void AppendTrailer(RequestPacket& p) {
  const std::string_view sig = RequestPacket::GetSignature();
  p.Data.insert(p.Data.end(), sig.begin(), sig.end());
  if (p.Data.size() > kMaxRequestLength) {
    p.Refusal = "Request of " + std::to_string(p.Data.size()) + " bytes does not fit its length field";
    return;
  }
  p.Header.BL = static_cast<uint16_t>(p.Data.size());
}

}  // namespace

std::array<uint8_t, kRequestHeaderSize> RequestHeader::Serialize() const {
  std::array<uint8_t, kRequestHeaderSize> b{};
  b[0] = VR;
  b[1] = SP;
  b[2] = DA;
  b[3] = SH;
  b[4] = CG;
  b[5] = CM;
  PutBE16(&b[6], ID);
  b[8] = PL;
  PutBE16(&b[9], AP);
  b[11] = CP;
  b[12] = TR;
  b[13] = AI;
  PutBE16(&b[14], RE);
  b[16] = EN;
  b[17] = DE;
  PutBE32(&b[18], SN);
  PutBE16(&b[22], BL);
  std::copy(NO.begin(), NO.end(), b.begin() + 24);
  return b;
}

ChallengeBytes RequestPacket::GetChallenge() {
  ChallengeBytes c{};
  std::copy(config::kChallengeFill.begin(), config::kChallengeFill.end(), c.begin());
  PutBE32(&c[12], utils::CalcCrc32(config::kChallengeFill));
  return c;
}

ChallengeBytes RequestPacket::GetCorruptedChallenge() {
  ChallengeBytes c;
  c.fill(0xFF);
  return c;
}

RequestPacket NewRequestPacketCommon(const logger::Context& ctx, int ridx, uint8_t cg, uint8_t command,
                                     std::span<const uint8_t> data, std::span<const uint8_t> encAn,
                                     const std::optional<brisel::Brisel>& encryptionCoin, uint8_t shardID) {
  const auto& log = logger::L(ctx);
  RequestPacket p;
  p.Challenge = RequestPacket::GetChallenge();
  p.Data.reserve(kChallengeSize + data.size() + kTrailerSize);
  p.Data.assign(p.Challenge.begin(), p.Challenge.end());
  p.Data.insert(p.Data.end(), data.begin(), data.end());

  RequestHeader& h = p.Header;
  h.DA = static_cast<uint8_t>(ridx);
  h.SH = shardID;
  h.CG = cg;
  h.CM = command;
  h.ID = config::COIN_ID.load();
  h.NO = PlainNonce();

  if (ridx < 0 || ridx >= config::TOTAL_KOLVA_NUMBER) {
    p.Refusal = "Invalid KOLVA index " + std::to_string(ridx);
    AppendTrailer(p);
    return p;
  }

  std::optional<brisel::Brisel> key;
  if (!config::ENCRYPTION_DISABLED.load()) {
    if (!encAn.empty()) {
      h.EN = config::ENCRYPTION_TYPE_LOCKER;
      if (encAn.size() < kMinLockerKeySize) {
        p.Refusal = "Locker key of " + std::to_string(encAn.size()) + " bytes is too short";
        AppendTrailer(p);
        return p;
      }
      key = LockerKeyCoin(ridx, encAn);
      // The key coin is made from the locker key itself: its numbers stay out of the log.
      log.Debugf("KOLVA%d, encrypting with a locker key", ridx);
    } else if (encryptionCoin) {
      h.EN = config::ENCRYPTION_TYPE_AES;
      key = encryptionCoin;
      log.Debugf("KOLVA%d, encrypting with coin %d:%d", ridx, key->Denomination, key->Sn);
    }
  }
  if (!key) {
    log.Debugf("KOLVA%d, sending the request unencrypted", ridx);
    AppendTrailer(p);
    return p;
  }

  p.SavedEncryptionCoin = key;
  // Answers are read with the key coin's number, so only a locker key of
  // the 16 bytes of a number can key a request.
  auto encrypted = encAn.empty() || encAn.size() == brisel::kNumberSize
                       ? utils::Encrypt(ctx, key->Ans[ridx], key->Sn, ridx, p.Data)
                       : perror::FailPlain("a locker key of " + std::to_string(encAn.size()) + " bytes is no key");
  if (!encrypted) {
    log.Warnf("Failed to encrypt body: %s", encrypted.error().Text());
    const ChallengeBytes corrupted = RequestPacket::GetCorruptedChallenge();
    p.Data.assign(corrupted.begin(), corrupted.end());
    h.BL = 0;
    return p;
  }
  p.Data = std::move(*encrypted);
  h.DE = key->Denomination;
  h.SN = key->Sn;
  const auto counter = utils::GetNonce(ctx, key->Sn);
  std::copy(counter.begin(), counter.begin() + h.NO.size(), h.NO.begin());
  AppendTrailer(p);
  return p;
}

perror::Result<Bytes> SerializePacket(const logger::Context&, const RequestPacket& request) {
  if (!request.Refusal.empty()) {
    return perror::Fail(perror::ERROR_INTERNAL, request.Refusal);
  }
  if (request.Data.size() > kMaxRequestLength) {
    return perror::Fail(perror::ERROR_INTERNAL, "Request of " + std::to_string(request.Data.size()) +
                                                    " bytes does not fit its length field");
  }
  const auto header = request.Header.Serialize();
  Bytes out;
  out.reserve(header.size() + request.Data.size());
  out.assign(header.begin(), header.end());
  out.insert(out.end(), request.Data.begin(), request.Data.end());
  return out;
}

}  // namespace bd::packet
