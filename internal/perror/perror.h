#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/perror/codes.h"

// The one error value of the wallet. An Error is either a coded ProgramError,
// whose code a caller, the API client or the exit line must see, or a plain
// error that carries only a text. Every fallible operation returns
// Result<T>, a must-use std::expected<T, Error>; nothing throws across a
// package.
namespace bd::perror {

struct ProgramError {
  int64_t Code = 0;
  std::string Message;
  // Absent details are written as JSON null; an empty list as [].
  std::optional<std::vector<std::string>> Details;

  // "ProgramError: <code>, <message>"; the details never appear here.
  std::string Error() const;
  // {"code":..,"message":..,"details":..} in this key order.
  nlohmann::ordered_json Json() const;
  // The compact JSON text; "json encode error" should encoding ever fail.
  std::string ToJson() const;
};

class Error {
 public:
  explicit Error(ProgramError coded) : value_(std::move(coded)) {}
  explicit Error(std::string plain) : value_(std::move(plain)) {}

  bool IsProgramError() const { return std::holds_alternative<ProgramError>(value_); }
  // The coded record, or null for a plain error.
  const ProgramError* AsProgramError() const { return std::get_if<ProgramError>(&value_); }
  // The text form: ProgramError::Error() of a coded error, else the plain text.
  std::string Text() const;
  // The code of a coded error, or `fallback` for a plain one.
  int64_t CodeOr(int64_t fallback) const;
  // The error as a coded record; a plain error becomes ERROR_INTERNAL with its
  // own text as the message (what a caller reports when it needs a code).
  ProgramError AsCoded() const;

 private:
  std::variant<ProgramError, std::string> value_;
};

// The result of every fallible operation. It is must-use: a call whose
// Result is dropped does not compile (-Werror=unused-result), so an error
// cannot vanish. A caller that drops one on purpose casts it to void, with
// a comment that says why.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  Result() = default;
  Result(Base base) : Base(std::move(base)) {}
};

Error New(int64_t code, std::string message);
Error NewWithDetails(int64_t code, std::string message, std::vector<std::string> details);
Error Plain(std::string text);

// Shorthands for the error side of a Result.
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(int64_t code, std::string message) {
  return Fail(New(code, std::move(message)));
}
inline std::unexpected<Error> FailPlain(std::string text) { return Fail(Plain(std::move(text))); }

// Compact JSON text that never throws: invalid UTF-8 is replaced.
std::string DumpCompact(const nlohmann::ordered_json& j);

}  // namespace bd::perror
