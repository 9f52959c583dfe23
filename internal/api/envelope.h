#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/api/http.h"
#include "internal/api/validation.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// The envelope of every answer of the local API:
// {"payload": ..., "status": "success" | "error"} with HTTP status 200. A
// success that did part of its work also carries what failed beside it:
// {"payload": ..., "status": "success", "errors": [error values]}.
namespace bd::api {

// The payload of a success that has nothing to carry: {}.
nlohmann::ordered_json DummyPayload();

// The envelope as a record, in its key order.
struct Response {
  nlohmann::ordered_json Payload;
  std::string Status;
  std::vector<perror::Error> Errors;  // written as "errors" only when there are some

  nlohmann::ordered_json Json() const;
};

// An error as the envelope writes it: {"code","message","details"}. An
// error without a code of its own is ERROR_INTERNAL with its text, as a
// task ends with it: an answer that says only "error" tells the user
// nothing.
nlohmann::ordered_json ErrorJson(const perror::Error& err);

// The API's JSON text: compact, "<", ">" and "&" written as \u003c, \u003e
// and \u0026 so that no answer can be read as markup, invalid UTF-8 replaced,
// one line feed at the end. Throws nothing.
std::string EncodeJSON(const nlohmann::ordered_json& j);

// The error envelope, with the error as ErrorJson writes it.
void ErrorResponse(const logger::Context& ctx, Writer& w, const perror::Error& err);
// The error envelope of a failed record validation whose result is the
// answer itself: an object of field keys and their messages.
void ErrorResponse(const logger::Context& ctx, Writer& w, const Errors& errs);
// The success envelope; no payload is written as {}. `errors`, when there
// are any, say what failed beside the payload (the answer holds what was
// done all the same).
void SuccessResponse(const logger::Context& ctx, Writer& w,
                     const std::optional<nlohmann::ordered_json>& payload = std::nullopt,
                     std::span<const perror::Error> errors = {});

}  // namespace bd::api
