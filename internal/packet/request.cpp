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

namespace {

// The header, and the challenge and body in the clear, of a request for
// server `ridx`.
RequestPacket PlainRequest(int ridx, uint8_t cg, uint8_t command, std::span<const uint8_t> data, uint8_t shardID) {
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
  return p;
}

// The coin that keys the request, EN set for it: a locker key before the
// encryption coin, none while encryption is disabled. A locker key too short
// to name its coin refuses the request.
std::optional<brisel::Brisel> KeyOf(const logger::Context& ctx, RequestPacket& p, int ridx,
                                    std::span<const uint8_t> encAn,
                                    const std::optional<brisel::Brisel>& encryptionCoin) {
  const auto& log = logger::L(ctx);
  if (!config::ENCRYPTION_DISABLED.load()) {
    if (!encAn.empty()) {
      p.Header.EN = config::ENCRYPTION_TYPE_LOCKER;
      if (encAn.size() < kMinLockerKeySize) {
        p.Refusal = "Locker key of " + std::to_string(encAn.size()) + " bytes is too short";
        return std::nullopt;
      }
      // The key coin is made from the locker key itself: its numbers stay out of the log.
      log.Debugf("KOLVA%d, encrypting with a locker key", ridx);
      return LockerKeyCoin(ridx, encAn);
    }
    if (encryptionCoin) {
      p.Header.EN = config::ENCRYPTION_TYPE_AES;
      log.Debugf("KOLVA%d, encrypting with coin %d:%d", ridx, encryptionCoin->Denomination, encryptionCoin->Sn);
      return encryptionCoin;
    }
  }
  log.Debugf("KOLVA%d, sending the request unencrypted", ridx);
  return std::nullopt;
}

// Challenge and body encrypted with the key coin's number for `ridx`, the
// coin and its counter in the header. False when the encryption failed: the
// request then holds the corrupted challenge alone. Answers are read with
// the key coin's number, so only a locker key of the 16 bytes of a number
// (lockerKeySize, 0 for the encryption coin) can key a request.
bool EncryptWith(const logger::Context& ctx, RequestPacket& p, int ridx, const brisel::Brisel& key,
                 size_t lockerKeySize) {
  p.SavedEncryptionCoin = key;
  auto encrypted =
      lockerKeySize == 0 || lockerKeySize == brisel::kNumberSize
          ? utils::Encrypt(ctx, key.Ans[ridx], key.Sn, ridx, p.Data)
          : perror::FailPlain("a locker key of " + std::to_string(lockerKeySize) + " bytes is no key");
  RequestHeader& h = p.Header;
  if (!encrypted) {
    logger::L(ctx).Warnf("Failed to encrypt body: %s", encrypted.error().Text());
    const ChallengeBytes corrupted = RequestPacket::GetCorruptedChallenge();
    p.Data.assign(corrupted.begin(), corrupted.end());
    h.BL = 0;
    return false;
  }
  p.Data = std::move(*encrypted);
  h.DE = key.Denomination;
  h.SN = key.Sn;
  const auto counter = utils::GetNonce(ctx, key.Sn);
  std::copy(counter.begin(), counter.begin() + h.NO.size(), h.NO.begin());
  return true;
}

}  // namespace

RequestPacket NewRequestPacketCommon(const logger::Context& ctx, int ridx, uint8_t cg, uint8_t command,
                                     std::span<const uint8_t> data, std::span<const uint8_t> encAn,
                                     const std::optional<brisel::Brisel>& encryptionCoin, uint8_t shardID) {
  RequestPacket p = PlainRequest(ridx, cg, command, data, shardID);
  if (ridx < 0 || ridx >= config::TOTAL_KOLVA_NUMBER) {
    p.Refusal = "Invalid KOLVA index " + std::to_string(ridx);
    AppendTrailer(p);
    return p;
  }
  const auto key = KeyOf(ctx, p, ridx, encAn, encryptionCoin);
  // A request whose encryption failed goes out corrupted, without a trailer.
  if (key && !EncryptWith(ctx, p, ridx, *key, encAn.size())) return p;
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
