#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/chat/messages/parts.h"
#include "internal/config/wire.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"
#include "internal/utils/utils.h"

// Person-to-person messages and files between two installations, end to end
// encrypted with the secret the two contacts share and spread over the 25
// chat servers.
//
// The road of one message. The sender encrypts (Encrypt) and splits
// (SplitMessageBitByBitNew, parts.h); part i goes to chat server i. The
// receiver gets the parts back by server index, rebuilds and joins them
// (AssembleMessageNew) and decrypts (Decrypt).
//
// The encrypted text, n = length of the text + 30 bytes:
//
//   | nonce (12) | AES-GCM cipher text of marker (2) + text | tag (16) |
//
// AES-GCM under the contact's key (the secret's 32 hex digits give AES-128;
// 48 or 64 digits AES-192 or AES-256). The additional data is the sender's
// and the recipient's serial numbers, 4 bytes each, big-endian, in that
// order: the servers carry a message's addresses beside it, and a message
// that a server labels with another sender, or hands to another recipient,
// fails to open. The nonce is 12 fresh bytes of the secure random source
// for every message; when the source fails nothing is encrypted. The
// marker (config::kMessageMarker) stays inside the plain text; the tag,
// not the marker, is what proves the key right, the text whole and the
// addresses the ones it was sealed for.
//
// The split pads the encrypted text with p = 16 - (n mod 16) zero bytes (1
// to 16) and spreads the padded text bit by bit over 16 data parts of a
// 5 x 5 grid whose 9 other parts are XOR parities (parts.h). The padding
// records no length: the assembly cuts at most 16 trailing zero bytes, and
// these may include zero bytes with which the encrypted text itself ends
// (its tag). Decrypt therefore tries each length the text may have had,
// the assembled length m and then m+1, ... up to the next multiple of 16
// less one (at most sixteen), the missing bytes being zeros, and keeps the
// one whose tag verifies. A text ending in zero bytes thus comes out whole,
// and a damaged or wrongly rebuilt part fails every candidate and is
// refused (4214) instead of delivered.
//
// None of these functions touches a file, the network or shared state; they
// log through the context's logger only, and never a key or a text.
namespace bd::chat::messages {

// What Encrypt adds to a text: nonce, marker and tag (30 bytes).
inline constexpr size_t kEncryptionOverhead =
    utils::kGcmNonceSize + config::kMessageMarker.size() + utils::kGcmTagSize;

// The key that keyItem, a contact's secret in hex (either case), names.
// 4214 "Failed to decode encryption key" when it is no hex.
perror::Result<Bytes> GetKey(const logger::Context& ctx, std::string_view keyItem);

// The two ends of one message, by identity coin serial number.
struct Parties {
  uint32_t From = 0;
  uint32_t To = 0;
};

// The encrypted text of target (a text or a file's bytes) under keyItem,
// sealed for the message from `parties.From` to `parties.To`.
// 4214 "Failed to decode encryption key" (GetKey); 4214 "Failed to create
// encryption cipher" for a key of other than 16, 24 or 32 bytes (an empty
// secret too); 4156 when the random source fails.
perror::Result<Bytes> Encrypt(const logger::Context& ctx, std::string_view target, std::string_view keyItem,
                              Parties parties);

// The text that Encrypt put into encryptedTarget, as AssembleMessageNew
// gives it (trailing zero bytes possibly cut) or whole. The key errors of
// Encrypt; 4214 "Failed to decrypt data. Data is too short" when no
// candidate length can hold nonce, marker and tag; 4214 "Failed to decrypt
// data. Make sure the key is correct" when no candidate verifies under the
// key and the parties (another key, damaged bytes, or a message sealed
// between others) or the marker is wrong.
perror::Result<std::string> Decrypt(const logger::Context& ctx, std::span<const uint8_t> encryptedTarget,
                                    std::string_view keyItem, Parties parties);

}  // namespace bd::chat::messages
