/*
 * Seals a text for one sender and one recipient with AES-GCM and opens it again. Both directions
 * take their key through CipherKey, which checks the size of what GetKey decoded from hex, and
 * both build the same additional data from the two serial numbers, so Decrypt must be given them
 * in the same roles as Encrypt. Decrypt also makes up for zero bytes cut off the end, by trying
 * longer lengths until a tag verifies. Nothing is kept between calls.
 */
#include <algorithm>

#include "internal/chat/messages/messages.h"
#include "internal/chatkolva/frame.h"
#include "internal/config/wire.h"
#include "internal/utils/utils.h"

namespace bd::chat::messages {

namespace {

constexpr size_t kMarkerSize = config::kMessageMarker.size();
constexpr size_t kOverhead = kEncryptionOverhead;

std::unexpected<perror::Error> EncryptionError(std::string message) {
  return perror::Fail(perror::ERROR_ENCRYPTION, std::move(message));
}

// The key of keyItem, of a size that AES takes.
perror::Result<Bytes> CipherKey(const logger::Context& ctx, std::string_view keyItem) {
  auto key = GetKey(ctx, keyItem);
  if (!key) return key;
  if (key->size() != 16 && key->size() != 24 && key->size() != 32) {
    logger::L(ctx).Errorf("Failed to create encryption cipher: a key of %d bytes", key->size());
    return EncryptionError("Failed to create encryption cipher");
  }
  return key;
}

// The additional data that binds a message to its two ends.
Bytes PartiesData(Parties parties) {
  // The order counts: with From and To swapped the data differ and the tag no longer verifies, so
  // a message sealed from 1 to 2 does not open as one from 2 to 1.
  Bytes out;
  chatkolva::AppendUint32(out, parties.From);
  chatkolva::AppendUint32(out, parties.To);
  return out;
}

}  // namespace

perror::Result<Bytes> GetKey(const logger::Context& ctx, std::string_view keyItem) {
  auto key = utils::HexDecode(keyItem);
  if (!key) {
    // The decoder's text names an offset only, never the digits.
    logger::L(ctx).Errorf("Failed to decode encryption key: %s", key.error().Text());
    return EncryptionError("Failed to decode encryption key");
  }
  return key;
}

perror::Result<Bytes> Encrypt(const logger::Context& ctx, std::string_view target, std::string_view keyItem,
                              Parties parties) {
  auto key = CipherKey(ctx, keyItem);
  if (!key) return key;
  auto nonce = utils::GenerateRandomBytes(utils::kGcmNonceSize);
  if (!nonce) {
    logger::L(ctx).Errorf("Failed to make a message nonce: %s", nonce.error().Text());
    return nonce;
  }
  // Sized once, then filled through views into it. A text of 5 bytes gives 35: the nonce at 0 to
  // 11, marker and text at 12 to 18, the tag at 19 to 34.
  Bytes out(target.size() + kOverhead);
  std::copy(nonce->begin(), nonce->end(), out.begin());
  const auto body = std::span(out).subspan(utils::kGcmNonceSize, kMarkerSize + target.size());
  const auto tag = std::span(out).last(utils::kGcmTagSize);
  const std::span<const uint8_t> text(reinterpret_cast<const uint8_t*>(target.data()), target.size());
  const auto aad = PartiesData(parties);
  if (auto sealed = utils::AesGcmSeal(*key, *nonce, {config::kMessageMarker, text}, body, tag, aad); !sealed) {
    logger::L(ctx).Errorf("Failed to encrypt: %s", sealed.error().Text());
    return EncryptionError("Failed to create encryption cipher");
  }
  return out;
}

perror::Result<std::string> Decrypt(const logger::Context& ctx, std::span<const uint8_t> encryptedTarget,
                                    std::string_view keyItem, Parties parties) {
  auto key = CipherKey(ctx, keyItem);
  if (!key) return perror::Fail(key.error());
  const auto aad = PartiesData(parties);

  // The text was m to (m div 16 + 1) x 16 - 1 bytes long before its
  // trailing zeros were cut (see the header): m itself first, the others,
  // which need a copy with zeros behind, only when it does not verify.
  const size_t m = encryptedTarget.size();
  // For m = 40 this is 47, so the lengths 40 to 47 are tried; for m = 47 just that one. Below m =
  // 16 it is 15, less than the overhead, and the input is refused.
  const size_t longest = (m / 16 + 1) * 16 - 1;
  if (longest < kOverhead) return EncryptionError("Failed to decrypt data. Data is too short");
  Bytes extended;
  std::string plain;
  // Starting no lower than the overhead leaves room for the marker in every candidate, so the
  // comparison below stays inside the buffer. With m = 20 the lengths 30 and 31 are tried.
  for (size_t length = std::max(m, kOverhead); length <= longest; ++length) {
    if (length > m && extended.empty()) {
      extended.assign(longest, 0);
      std::copy(encryptedTarget.begin(), encryptedTarget.end(), extended.begin());
    }
    // A longer candidate also moves the tag: its last 16 bytes now end in the added zeros, and the
    // cipher text before it grows by as many bytes.
    const auto candidate = (length > m ? std::span<const uint8_t>(extended) : encryptedTarget).first(length);
    plain.resize(length - utils::kGcmNonceSize - utils::kGcmTagSize);
    const std::span out(reinterpret_cast<uint8_t*>(plain.data()), plain.size());
    auto verified = utils::AesGcmOpen(*key, candidate.first(utils::kGcmNonceSize),
                                      candidate.subspan(utils::kGcmNonceSize, out.size()),
                                      candidate.last(utils::kGcmTagSize), out, aad);
    // An error ends the search, while a plain false only rules out this length.
    if (!verified) {
      logger::L(ctx).Errorf("Failed to decrypt: %s", verified.error().Text());
      break;
    }
    if (!*verified) continue;
    if (!std::equal(config::kMessageMarker.begin(), config::kMessageMarker.end(), out.begin())) break;
    plain.erase(0, kMarkerSize);
    return plain;
  }
  return EncryptionError("Failed to decrypt data. Make sure the key is correct");
}

}  // namespace bd::chat::messages
