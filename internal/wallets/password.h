#pragma once

#include <string>
#include <string_view>

#include "internal/perror/perror.h"

// The password hash kept in a wallet's "config.toml". An empty password is
// stored as an empty text. Any other is hashed with PBKDF2-HMAC-SHA256 and a
// random salt of its own, stored as one self-describing text:
//   $pbkdf2-sha256$i=<iterations>$<salt>$<hash>   (salt and hash in base64
// without padding). Wallets made by earlier versions hold 40 hex digits (an
// unsalted SHA-1); such a value is read and kept as it is.
namespace bd::wallets {

// The stored form of a password; ERROR_GENERATE_RANDOM when the random source
// fails.
perror::Result<std::string> HashPassword(std::string_view password);
// Whether a password matches a stored value of either form.
bool VerifyPassword(std::string_view password, std::string_view stored);

// The iterations of new hashes: 600000 (the current recommendation for
// PBKDF2-HMAC-SHA256). Tests lower it; 0 restores the default.
inline constexpr int kPasswordIterations = 600000;
void SetPasswordIterationsForTest(int iterations);

}  // namespace bd::wallets
