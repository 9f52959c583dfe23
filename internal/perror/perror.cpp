/*
 * Builds error values and renders them as text or JSON. The accessors of Error branch on whether
 * it holds a coded record, and fall back to the plain text or a given code when it does not.
 */
#include "internal/perror/perror.h"

namespace bd::perror {

std::string ProgramError::Error() const {
  return "ProgramError: " + std::to_string(Code) + ", " + Message;
}

nlohmann::ordered_json ProgramError::Json() const {
  nlohmann::ordered_json j;
  j["code"] = Code;
  j["message"] = Message;
  if (Details) {
    j["details"] = nlohmann::ordered_json::array();
    for (const auto& d : *Details) j["details"].push_back(d);
  } else {
    j["details"] = nullptr;
  }
  return j;
}

std::string ProgramError::ToJson() const {
  try {
    return DumpCompact(Json());
  } catch (...) {
    return "json encode error";
  }
}

std::string Error::Text() const {
  if (const auto* p = AsProgramError()) return p->Error();
  return std::get<std::string>(value_);
}

int64_t Error::CodeOr(int64_t fallback) const {
  if (const auto* p = AsProgramError()) return p->Code;
  return fallback;
}

ProgramError Error::AsCoded() const {
  if (const auto* p = AsProgramError()) return *p;
  // Only the returned copy gains a code; the error itself stays plain, so CodeOr still yields its
  // fallback.
  return ProgramError{ERROR_INTERNAL, std::get<std::string>(value_), std::nullopt};
}

Error New(int64_t code, std::string message) {
  return Error(ProgramError{code, std::move(message), std::nullopt});
}

Error NewWithDetails(int64_t code, std::string message, std::vector<std::string> details) {
  return Error(ProgramError{code, std::move(message), std::move(details)});
}

Error Plain(std::string text) { return Error(std::move(text)); }

std::string DumpCompact(const nlohmann::ordered_json& j) {
  try {
    // Indent -1 keeps the text on one line, false leaves non-ASCII characters unescaped, and the
    // replace handler substitutes invalid UTF-8 where the default one would throw.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (...) {
    return "json encode error";
  }
}

}  // namespace bd::perror
