/*
 * Encrypts and decrypts with AES through OpenSSL's EVP interface, in CTR and in GCM mode. The
 * Encrypt and Decrypt overloads all end in Crypt, which builds the counter with GetNonce and runs
 * AesCtr; AesGcmSeal and AesGcmOpen share GcmContext. Each call makes its own cipher context, so
 * nothing is kept between calls. CTR carries no tag: a wrong key of a valid size gives wrong
 * bytes, not an error.
 */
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

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Reports the oldest error in OpenSSL's queue and empties the rest, so that a later failure is not
// described by a stale entry.
std::string OpenSslError(std::string_view what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(what);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return std::string(what) + ": " + text;
}

// EVP gets the key as a bare pointer and reads as many bytes as the cipher needs, so the cipher
// must be chosen by the key's real size. Other sizes give null, which callers turn into an error.
const EVP_CIPHER* CtrCipherFor(size_t keySize) {
  switch (keySize) {
    case 16: return EVP_aes_128_ctr();
    case 24: return EVP_aes_192_ctr();
    case 32: return EVP_aes_256_ctr();
    default: return nullptr;
  }
}

const EVP_CIPHER* GcmCipherFor(size_t keySize) {
  switch (keySize) {
    case 16: return EVP_aes_128_gcm();
    case 24: return EVP_aes_192_gcm();
    case 32: return EVP_aes_256_gcm();
    default: return nullptr;
  }
}

// EVP takes int lengths: the data goes in pieces, the cipher's state
// carrying on between them. False when OpenSSL fails.
bool UpdateAll(EVP_CIPHER_CTX* c, uint8_t* out, const uint8_t* in, size_t size) {
  // 1073741823 bytes, no multiple of the 16-byte block; that is fine because CTR and GCM work as
  // stream ciphers and return as many bytes as they take. Any other count is therefore treated as
  // a failure.
  constexpr size_t kPiece = INT_MAX / 2;
  for (size_t done = 0; done < size;) {
    const size_t n = std::min(kPiece, size - done);
    int written = 0;
    if (EVP_CipherUpdate(c, out + done, &written, in + done, static_cast<int>(n)) != 1 ||
        static_cast<size_t>(written) != n) {
      return false;
    }
    done += n;
  }
  return true;
}

// A context for AES-GCM under key and nonce, to encrypt or to decrypt,
// with the additional data already taken in.
perror::Result<CipherCtx> GcmContext(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                     std::span<const uint8_t> tag, std::span<const uint8_t> aad, bool encrypt) {
  const EVP_CIPHER* cipher = GcmCipherFor(key.size());
  if (cipher == nullptr) {
    return perror::FailPlain("invalid AES key size " + std::to_string(key.size()));
  }
  // OpenSSL sees only pointers here too, so the sizes are checked first. The tag is used for its
  // size alone; its bytes are read or written by the callers.
  if (nonce.size() != kGcmNonceSize || tag.size() != kGcmTagSize) {
    return perror::FailPlain("invalid AES-GCM nonce or tag size");
  }
  CipherCtx c(EVP_CIPHER_CTX_new());
  if (!c || EVP_CipherInit_ex(c.get(), cipher, nullptr, key.data(), nonce.data(), encrypt ? 1 : 0) != 1) {
    return perror::FailPlain(OpenSslError("AES initialisation failed"));
  }
  if (!aad.empty()) {
    if (aad.size() > INT_MAX) return perror::FailPlain("AES-GCM additional data too long");
    int taken = 0;
    // A null output marks the bytes as additional data, which GCM must take in before any of the
    // text.
    if (EVP_CipherUpdate(c.get(), nullptr, &taken, aad.data(), static_cast<int>(aad.size())) != 1) {
      return perror::FailPlain(OpenSslError("AES-GCM additional data refused"));
    }
  }
  return c;
}


// The key is the longest run of hex pairs at the start of `an`: a stray
// character shortens the key (and then fails the key size) instead of
// failing the decoding.
Bytes KeyFromAn(std::string_view an) {
  Bytes key;
  // An odd last digit is dropped: 32 and 33 hex digits both give a 16-byte key.
  for (size_t i = 0; i + 2 <= an.size(); i += 2) {
    auto pair = HexDecode(an.substr(i, 2));
    if (!pair) break;
    key.push_back((*pair)[0]);
  }
  return key;
}

// Serves both directions, since CTR XORs the same key stream over the body to encrypt and to
// decrypt.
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
  // The low 24 bits of sn, high byte first: 70000 gives 1, 17, 112. Higher bits are lost, so
  // 16777217 gives the same bytes as 1. Decryption needs the sn used for encryption.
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
  CipherCtx c(EVP_CIPHER_CTX_new());
  if (!c || EVP_EncryptInit_ex(c.get(), cipher, nullptr, key.data(), counter.data()) != 1) {
    return perror::FailPlain(OpenSslError("AES initialisation failed"));
  }
  Bytes out(body.size());
  if (!UpdateAll(c.get(), out.data(), body.data(), body.size())) {
    return perror::FailPlain(OpenSslError("AES encryption failed"));
  }
  // CTR has no padding and holds nothing back, so no final call is needed and the output is as
  // long as the body.
  return out;
}

perror::Result<> AesGcmSeal(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                            std::initializer_list<std::span<const uint8_t>> plain, std::span<uint8_t> out,
                            std::span<uint8_t> tag, std::span<const uint8_t> aad) {
  auto c = GcmContext(key, nonce, tag, aad, true);
  if (!c) return perror::Fail(c.error());
  size_t total = 0;
  for (const auto& piece : plain) total += piece.size();
  // The pieces are encrypted as one continuous message, so pieces of 10 and 22 bytes need an
  // output of exactly 32. Checked before the first write, which would otherwise run past the end.
  if (total != out.size()) return perror::FailPlain("AES-GCM output of the wrong size");
  size_t at = 0;
  for (const auto& piece : plain) {
    if (!UpdateAll(c->get(), out.data() + at, piece.data(), piece.size())) {
      return perror::FailPlain(OpenSslError("AES-GCM encryption failed"));
    }
    at += piece.size();
  }
  // GCM writes nothing at the end; the buffer only gives OpenSSL a place.
  uint8_t none[16];
  int written = 0;
  // The order matters: the tag exists only once the final call has run.
  if (EVP_EncryptFinal_ex(c->get(), none, &written) != 1 || written != 0 ||
      EVP_CIPHER_CTX_ctrl(c->get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()), tag.data()) != 1) {
    return perror::FailPlain(OpenSslError("AES-GCM encryption failed"));
  }
  return {};
}

// An error means the decryption could not be carried out; false means it ran but the tag did not
// match. The plain text is written to `out` before the tag is checked, so callers must not use
// `out` unless the answer is true.
perror::Result<bool> AesGcmOpen(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                std::span<const uint8_t> cipher, std::span<const uint8_t> tag,
                                std::span<uint8_t> out, std::span<const uint8_t> aad) {
  auto c = GcmContext(key, nonce, tag, aad, false);
  if (!c) return perror::Fail(c.error());
  if (out.size() != cipher.size()) return perror::FailPlain("AES-GCM output of the wrong size");
  if (!UpdateAll(c->get(), out.data(), cipher.data(), cipher.size())) {
    return perror::FailPlain(OpenSslError("AES-GCM decryption failed"));
  }
  // OpenSSL takes the expected tag through a non-const pointer but only reads it.
  if (EVP_CIPHER_CTX_ctrl(c->get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()),
                          const_cast<uint8_t*>(tag.data())) != 1) {
    return perror::FailPlain(OpenSslError("AES-GCM decryption failed"));
  }
  uint8_t none[16];
  int written = 0;
  // The final call compares the tag set above with the one computed over additional data and
  // cipher text.
  const bool verified = EVP_DecryptFinal_ex(c->get(), none, &written) == 1;
  ERR_clear_error();  // a tag that does not verify is an answer, not a failure
  return verified;
}

// Takes the key as hex text, while the overloads further down take its raw bytes. The unnamed int
// has no effect on the result.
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
