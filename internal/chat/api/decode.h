#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/api/envelope.h"
#include "internal/api/http.h"
#include "internal/api/task_route.h"
#include "internal/api/validation.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// The steps that the chat routes share: reading a body into a record,
// answering a failed validation with the validation result itself, lists
// of records, and the contact serial number of a path.
namespace bd::chat::api {

// Whether the body is the JSON value null (blanks around it allowed).
bool IsNullBody(std::string_view body);

// The record of a body: null gives the record with every field zero, an
// object is read by T::FromJson; anything else, an empty body included,
// is 4110 "Failed to parse Input JSON".
template <class T>
perror::Result<T> Decode(const logger::Context& ctx, const bd::api::Request& r) {
  if (IsNullBody(r.body)) return T{};
  return bd::api::DecodeBody<T>(ctx, r);
}

// Validates the record; when it fails, logs "<what>: <text>" at error level,
// answers the error envelope with the validation result and returns false.
template <class Rec>
bool Valid(const logger::Context& ctx, bd::api::Writer& w, const Rec& rec,
           const char* what = "Failed to validate request") {
  const auto errs = rec.Validate();
  if (errs.empty()) return true;
  logger::L(ctx).Errorf("%s: %s", what, errs.Text());
  bd::api::ErrorResponse(ctx, w, errs);
  return false;
}

// The body's record, decoded and validated; none when the answer (4110 or
// the validation result) has been written.
template <class Rec>
std::optional<Rec> Checked(bd::api::Writer& w, const bd::api::Request& r,
                           const char* what = "Failed to validate request") {
  auto req = Decode<Rec>(r.ctx, r);
  if (!req) {
    bd::api::ErrorResponse(r.ctx, w, req.error());
    return std::nullopt;
  }
  if (!Valid(r.ctx, w, *req, what)) return std::nullopt;
  return std::move(*req);
}

// A list of records as a JSON list of their Json().
nlohmann::ordered_json ListJson(const auto& records) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& rec : records) out.push_back(rec.Json());
  return out;
}

// The path's "sn": 4121 "Contact SN Missing" without one, 4121 "Contact SN
// is incorrect" when it is no decimal integer (an optional sign, then
// digits). A number outside 0 to 2^32-1, whatever its size, becomes
// 2^32-1, so that the record's range rule refuses it rather than a number
// cut to 32 bits naming another contact.
perror::Result<uint32_t> PathSn(const bd::api::Request& r);

}  // namespace bd::chat::api
