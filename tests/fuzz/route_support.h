#pragma once

#include <algorithm>

#include "internal/api/envelope.h"
#include "internal/perror/codes.h"
#include "tests/fuzz/fuzz_support.h"

// What the targets of the routes' request bodies share.
namespace bd::fuzz {

// An input of such a target: the route's byte, then the body.
template <class Json>
Bytes BodySeed(uint8_t route, const Json& body) {
  Bytes out{route};
  const std::string text = body.dump();
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

// What holds of the answer the page receives for failed field rules, as the
// routes write it: the validation result itself, or wrapped in a
// ProgramError with the validation code. Either is one JSON error envelope
// with no raw markup character.

inline void CheckErrorAnswer(const api::Errors& errs) {
  for (int form = 0; form < 2; ++form) {
    api::Writer w;
    if (form == 0) api::ErrorResponse(kCtx, w, errs);
    else api::ErrorResponse(kCtx, w, api::ValidationError(errs));
    Require(std::none_of(w.body.begin(), w.body.end(), [](char c) { return c == '<' || c == '>' || c == '&'; }),
            "an answer holds no raw markup character");
    const auto j = nlohmann::json::parse(w.body, nullptr, false);
    Require(!j.is_discarded() && j.is_object(), "an answer is one JSON object");
    Require(j.value("status", "") == "error" && j.contains("payload"), "an error answer is an error envelope");
    if (form == 1) {
      Require(j["payload"].value("code", 0) == perror::ERROR_VALIDATE, "a validation failure has its code");
    }
  }
}

}  // namespace bd::fuzz
