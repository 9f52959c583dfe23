/*
 * Holds the rules for single text fields of the wallet's requests. Each returns nothing when the
 * value passes and an error when it fails. Most let "" pass, so that an optional field can be left
 * out; the wallet name and the receipt id refuse it themselves.
 */
#include "internal/api/rules.h"

#include <re2/re2.h>

#include "internal/api/validation.h"
#include "internal/core/user_path.h"
#include "internal/utils/utils.h"
#include "internal/wallets/wallet.h"

namespace bd::api {

namespace {

RuleError Format() { return perror::Plain("must be in a valid format"); }

// A pattern rule: "" passes, anything the expression does not match fails.
RuleError Pattern(const std::string& v, const RE2& re) {
  if (v.empty() || RE2::FullMatch(v, re)) return std::nullopt;
  return Format();
}

// Works on unsigned bytes: as a signed char, a UTF-8 byte of 0x80 or more would be negative and
// count as a control character.
bool HasControlOr(const std::string& v, const char* forbidden) {
  for (unsigned char c : v) {
    if (c < 0x20 || c == 0x7f) return true;
    for (const char* f = forbidden; *f; ++f) {
      if (c == static_cast<unsigned char>(*f)) return true;
    }
  }
  return false;
}

}  // namespace

// The two halves differ in their digits: "A1B-0CD2" passes, while "A0B-1CD2" fails on both sides
// of the dash.
RuleError ValidateTransmitCode(const std::string& code) {
  static const RE2 re("[A-HJKM-Z1-9]{3}-[A-HJKM-Z02-9]{4}");
  return Pattern(code, re);
}

RuleError ValidateTag(const std::string& tag) {
  if (HasControlOr(tag, ":")) return Format();
  return std::nullopt;
}

RuleError ValidateUserPath(const std::string& path) {
  if (path.empty()) return std::nullopt;
  if (auto ok = core::CheckUserPath(path); !ok) return ok.error();
  return std::nullopt;
}

// The limit counts bytes, not characters: 33 two-byte letters make 66 bytes and fail.
RuleError ValidateWallet(const std::string& name) {
  if (name.empty()) return perror::Plain("cannot be blank");
  if (name.size() > 64) return perror::Plain(LengthMessage(1, 64));
  // The store's own rule for a folder name, answered as a format failure.
  if (!wallets::ValidateWalletName(name)) return Format();
  return std::nullopt;
}

// The general rule runs first, so a blank or overlong name gets that rule's message.
RuleError ValidateNewWallet(const std::string& name) {
  if (auto e = ValidateWallet(name)) return e;
  if (utils::HasOuterWhiteSpace(name)) return perror::Plain("must not begin or end with white space");
  if (utils::HasInvisibleCharacter(name)) {
    return perror::Plain("must hold no format or control character (such as U+202E)");
  }
  return std::nullopt;
}

RuleError ValidateGUID(const std::string& guid) {
  static const RE2 re("[a-fA-F0-9]{32}");
  // Must come before Pattern, which would accept "".
  if (guid.empty()) return perror::Plain("cannot be blank");
  return Pattern(guid, re);
}

RuleError ValidateSecret(const std::string& secret) {
  static const RE2 re("[a-fA-F0-9]{32}");
  return Pattern(secret, re);
}

RuleError ValidateContactCodeName(const std::string& name) {
  static const RE2 re("[a-zA-Z0-9_:-]{1,256}");
  return Pattern(name, re);
}

}  // namespace bd::api
