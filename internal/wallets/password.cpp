/*
 * Turns a password into a self-describing text and checks a password against such a text.
 * HashPassword draws a fresh salt, derives the hash and encodes both; VerifyPassword takes the
 * salt, iteration count and hash length back out of the stored text and derives again. Because
 * those values travel with the hash, changing the defaults leaves existing values verifiable. The
 * one shared state is the atomic iteration count, which only new hashes read.
 */
#include "internal/wallets/password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <atomic>
#include <charconv>
#include <vector>

#include "internal/utils/utils.h"

namespace bd::wallets {

namespace {

constexpr std::string_view kScheme = "$pbkdf2-sha256$i=";
std::atomic<int> g_iterations{kPasswordIterations};
constexpr size_t kSaltSize = 16;
constexpr size_t kHashSize = 32;

std::string Base64NoPad(std::span<const uint8_t> b) {
  // EVP_EncodeBlock writes four characters per started group of three bytes plus a closing NUL,
  // hence the extra byte. A 16-byte salt needs 25: n is 24, and dropping two '=' leaves 22
  // characters.
  std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), b.data(), static_cast<int>(b.size()));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

std::optional<std::vector<uint8_t>> FromBase64NoPad(std::string_view s) {
  std::string padded(s);
  while (padded.size() % 4 != 0) padded.push_back('=');
  std::vector<uint8_t> out(padded.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(padded.data()),
                                static_cast<int>(padded.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes. For 22 characters padded to 24 it
  // returns 18; taking off the two added '=' gives the 16 real bytes.
  out.resize(static_cast<size_t>(n) - (padded.size() - s.size()));
  return out;
}

std::optional<std::vector<uint8_t>> Derive(std::string_view password, std::span<const uint8_t> salt, int iterations,
                                           size_t size) {
  std::vector<uint8_t> out(size);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), static_cast<int>(size), out.data()) != 1) {
    return std::nullopt;
  }
  return out;
}

bool IsLegacyHash(std::string_view s) {
  // Uppercase digits do not match. A text in the new form starts with '$', so the two forms cannot
  // be confused.
  if (s.size() != 40) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool SameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  // CRYPTO_memcmp takes the same time wherever the bytes differ, but reads one length from both
  // sides, so sizes are compared first.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void SetPasswordIterationsForTest(int iterations) {
  g_iterations = iterations > 0 ? iterations : kPasswordIterations;
}

perror::Result<std::string> HashPassword(std::string_view password) {
  if (password.empty()) return std::string();
  auto salt = utils::GenerateRandomBytes(kSaltSize);
  if (!salt) return perror::Fail(salt.error());
  const int iterations = g_iterations.load();
  auto hash = Derive(password, *salt, iterations, kHashSize);
  if (!hash) return perror::Fail(perror::ERROR_INTERNAL, "Failed to hash the password");
  return std::string(kScheme) + std::to_string(iterations) + "$" + Base64NoPad(*salt) + "$" + Base64NoPad(*hash);
}

bool VerifyPassword(std::string_view password, std::string_view stored) {
  if (stored.empty()) return password.empty();
  if (IsLegacyHash(stored)) return utils::GetHash(password) == stored;
  if (!stored.starts_with(kScheme)) return false;
  std::string_view rest = stored.substr(kScheme.size());
  const size_t d1 = rest.find('$');
  if (d1 == std::string_view::npos) return false;
  const size_t d2 = rest.find('$', d1 + 1);
  if (d2 == std::string_view::npos) return false;
  int iterations = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + d1, iterations);
  // The number must fill everything up to the '$': "12x" stops early, and an overflowing count
  // sets ec.
  if (ec != std::errc() || end != rest.data() + d1 || iterations < 1) return false;
  auto salt = FromBase64NoPad(rest.substr(d1 + 1, d2 - d1 - 1));
  auto want = FromBase64NoPad(rest.substr(d2 + 1));
  // An empty hash is refused, since a derivation of zero bytes would equal it for any password.
  if (!salt || !want || want->empty()) return false;
  auto got = Derive(password, *salt, iterations, want->size());
  return got && SameBytes(*got, *want);
}

}  // namespace bd::wallets
