#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/kolva/post_key.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// Invitations hand a contact secret from one installation to another
// without anyone typing the secret. The inviter draws a random 16-byte key,
// leaves it in parts on the 25 coin servers under a key id derived from a
// short invitation code, and shows the code; the invited side types the
// code, fetches the parts, rebuilds the same secret and learns the
// inviter's serial number from the servers' vote.
//
// The code, the key, its parts and the secret are the invitation itself:
// none of them ever goes into a log line or an error text.
namespace bd::chat::invite {

inline constexpr size_t kKeySize = 16;
inline constexpr size_t kQuarterSize = 4;
inline constexpr int kQuarters = 4;

using Key = std::array<uint8_t, kKeySize>;
using KeyID = std::array<uint8_t, 16>;

struct InviteResponse {
  std::string Code;
  std::string Secret;  // 32 lowercase hex digits
};

struct InviteAcceptResponse {
  uint32_t Sn = 0;  // the inviter's serial number
  std::string Secret;
};

// The MD5 digest of the code's first field, "-" and its second field;
// further fields play no part. 4205 "Invalid code" for a code without "-".
perror::Result<KeyID> GetKeyIDFromCode(const logger::Context& ctx, std::string_view code);

// Stores a fresh key under the code (a new transmit code when it is empty)
// as the identity coin's, and answers the code and the secret. The identity
// coin's error and PostKey's 4104 are returned unchanged; 4104 too when
// PostKey passed but every server that keeps one of the key's quarters
// failed to take it, as the invited side could never rebuild the key.
perror::Result<InviteResponse> Invite(const logger::Context& ctx, std::string_view code);

// Fetches the key stored under the code: the serial number that stored it
// and the secret. GetKey's 4104 is returned unchanged (an unknown code, too
// few answers, no agreed coin, not exactly four distinct non-zero parts).
perror::Result<InviteAcceptResponse> InviteAccept(const logger::Context& ctx, std::string_view code);

// --- the pieces of an invitation, shared by both sides ---

// Draws one key (16 random bytes); the secure random source by default.
using KeySource = std::function<perror::Result<Key>()>;
perror::Result<Key> DrawSecureKey();

// How many keys Invite draws before it gives up with ERROR_GENERATE_RANDOM:
// a sound source makes an unusable key about once in 430 million draws, so
// only a broken one reaches this.
inline constexpr int kMaxKeyDraws = 8;

// Invite with the key drawn from `draw`; a key that UsableKey refuses is
// drawn again.
perror::Result<InviteResponse> Invite(const logger::Context& ctx, std::string_view code, const KeySource& draw);

// Quarter q is bytes 4q to 4q+3 of the key.
std::vector<std::vector<uint8_t>> Quarters(const Key& key);

// The accepting side rebuilds a key only from exactly four distinct
// non-zero parts, so a key is usable only when its quarters are all
// non-zero and pairwise distinct.
bool UsableKey(const Key& key);

// The 25 parts as the servers get them: each quarter six times and one
// zero part, sorted byte-wise ascending; part i goes to server i. Server 0
// gets the zero part, servers 1-6 the smallest quarter, 19-24 the largest.
kolva::KeyParts BuildKeyParts(const Key& key);

// The secret of four quarters: sorted byte-wise ascending, joined and
// written as 32 lowercase hex digits, so that it does not depend on the
// order the quarters were drawn or fetched in.
std::string SecretOf(std::vector<std::vector<uint8_t>> quarters);

}  // namespace bd::chat::invite
