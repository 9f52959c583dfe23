#include <climits>
#include <memory>
#include <string>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "internal/config/wire.h"
#include "internal/utils/utils.h"

namespace bd::utils {

namespace {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

const EVP_CIPHER* CtrCipherFor(size_t keySize) {
  switch (keySize) {
    case 16: return EVP_aes_128_ctr();
    case 24: return EVP_aes_192_ctr();
    case 32: return EVP_aes_256_ctr();
    default: return nullptr;
  }
}

std::string OpenSslError(std::string_view what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(what);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return std::string(what) + ": " + text;
}

// The key is the longest run of hex pairs at the start of `an`: a stray
// character shortens the key (and then fails the key size) instead of
// failing the decoding.
Bytes KeyFromAn(std::string_view an) {
  Bytes key;
  for (size_t i = 0; i + 2 <= an.size(); i += 2) {
    auto pair = HexDecode(an.substr(i, 2));
    if (!pair) break;
    key.push_back((*pair)[0]);
  }
  return key;
}

perror::Result<Bytes> Crypt(const logger::Context& ctx, std::span<const uint8_t> key, uint32_t sn,
                            std::span<const uint8_t> body) {
  auto out = AesCtr(key, GetNonce(ctx, sn), body);
  if (!out) {
    logger::L(ctx).Errorf("Failed to create cipher: %s", out.error().Text());
  }
  return out;
}

}  // namespace

std::array<uint8_t, 16> GetNonce(const logger::Context&, uint32_t sn) {
  std::array<uint8_t, 16> nonce{};
  std::copy(config::kCounterPrefix.begin(), config::kCounterPrefix.end(), nonce.begin());
  nonce[5] = static_cast<uint8_t>(sn >> 16);
  nonce[6] = static_cast<uint8_t>(sn >> 8);
  nonce[7] = static_cast<uint8_t>(sn);
  return nonce;
}

perror::Result<Bytes> AesCtr(std::span<const uint8_t> key, const std::array<uint8_t, 16>& counter,
                             std::span<const uint8_t> body) {
  const EVP_CIPHER* cipher = CtrCipherFor(key.size());
  if (cipher == nullptr) {
    return perror::FailPlain("invalid AES key size " + std::to_string(key.size()));
  }
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> c(EVP_CIPHER_CTX_new());
  if (!c || EVP_EncryptInit_ex(c.get(), cipher, nullptr, key.data(), counter.data()) != 1) {
    return perror::FailPlain(OpenSslError("AES initialisation failed"));
  }
  Bytes out(body.size());
  // EVP takes int lengths; the counter carries on between the pieces.
  constexpr size_t kPiece = INT_MAX / 2;
  for (size_t done = 0; done < body.size();) {
    const size_t n = std::min(kPiece, body.size() - done);
    int written = 0;
    if (EVP_EncryptUpdate(c.get(), out.data() + done, &written, body.data() + done, static_cast<int>(n)) != 1 ||
        static_cast<size_t>(written) != n) {
      return perror::FailPlain(OpenSslError("AES encryption failed"));
    }
    done += n;
  }
  return out;
}

perror::Result<Bytes> Encrypt(const logger::Context& ctx, std::string_view an, uint32_t sn, int /*kIdx*/,
                              std::span<const uint8_t> body) {
  return Crypt(ctx, KeyFromAn(an), sn, body);
}

perror::Result<Bytes> Decrypt(const logger::Context& ctx, std::string_view an, uint32_t sn, int /*kIdx*/,
                              std::span<const uint8_t> body) {
  return Crypt(ctx, KeyFromAn(an), sn, body);
}

perror::Result<Bytes> Encrypt(const logger::Context& ctx, std::span<const uint8_t> key, uint32_t sn, int /*kIdx*/,
                              std::span<const uint8_t> body) {
  return Crypt(ctx, key, sn, body);
}

perror::Result<Bytes> Decrypt(const logger::Context& ctx, std::span<const uint8_t> key, uint32_t sn, int /*kIdx*/,
                              std::span<const uint8_t> body) {
  return Crypt(ctx, key, sn, body);
}

}  // namespace bd::utils
