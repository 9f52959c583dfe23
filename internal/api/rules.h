#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "internal/config/config.h"
#include "internal/perror/perror.h"

// The field rules of the wallet's own request records. Each takes one field
// value and returns an error or nothing; the records use them through By().
// The rules that take a number are templates: a value of another type than
// the one the rule expects fails with the rule's "value" message.
namespace bd::api {

using RuleError = std::optional<perror::Error>;

// One of the fifteen codes of config::AllDenominations (0, the code of one
// coin, passes).
template <class T>
RuleError ValidateDenomination(const T& v) {
  if constexpr (std::is_same_v<T, uint8_t>) {
    for (uint8_t d : config::AllDenominations) {
      if (d == v) return std::nullopt;
    }
    return perror::New(perror::ERROR_INTERNAL, "Ivalid denomination: " + std::to_string(v));
  } else {
    return perror::New(perror::ERROR_INTERNAL, "Ivalid denomination value");
  }
}

// Three characters of A-H J K M-Z 1-9, a dash, four of A-H J K M-Z 0 2-9.
// "" passes.
RuleError ValidateTransmitCode(const std::string& code);

// A tag becomes part of file names and of the transaction log: it must hold
// no control character and no ":" ("/", "\" and "." are replaced where a
// tag is used). "" passes.
RuleError ValidateTag(const std::string& tag);

// A wallet name: 1 to 64 bytes, and a name that can be a folder of the
// wallet store: no "/", "\", ":", control character, and not "." or "..".
RuleError ValidateWallet(const std::string& name);

// The name of a wallet to be made or of a new name: ValidateWallet, and one
// that shows as what it is (wallets::ValidateNewWalletName).
RuleError ValidateNewWallet(const std::string& name);

// A path that the user names for a route to read or write (a coin file, a
// folder to write into): core::CheckUserPath, its reason as the message.
// "" passes.
RuleError ValidateUserPath(const std::string& path);

// A receipt id: exactly 32 hex digits; "" fails.
RuleError ValidateGUID(const std::string& guid);

// A contact secret: exactly 32 hex digits; "" passes.
RuleError ValidateSecret(const std::string& secret);

// A contact code name: 1 to 256 of a-z A-Z 0-9 "_" ":" "-"; "" passes.
RuleError ValidateContactCodeName(const std::string& name);

// A coin serial number from 1 to 16777216.
template <class T>
RuleError ValidateSn(const T& v) {
  if constexpr (std::is_same_v<T, uint32_t>) {
    if (static_cast<uint32_t>(v - 1u) < 16777216u) return std::nullopt;
    return perror::New(perror::ERROR_VALIDATE, "Sn must be withing a coin SN range");
  } else {
    return perror::New(perror::ERROR_VALIDATE, "Sn must be an unsinged integeer");
  }
}

// The serial number of one of the AI correspondents: 26000, 26011, 26012.
template <class T>
RuleError ValidateChatSn(const T& v) {
  if constexpr (std::is_same_v<T, uint32_t>) {
    if (config::IsAISerialNumber(v)) return std::nullopt;
    return perror::New(perror::ERROR_VALIDATE, "Incorrect address. It must be a predefined AI serial number");
  } else {
    return perror::New(perror::ERROR_VALIDATE, "Sn must be an unsinged integeer");
  }
}

}  // namespace bd::api
