/*
 * Builds the JSON answers and puts them in the writer's body, leaving its status and headers
 * alone. Each response function fills a Response, turns it into JSON and encodes it. A success
 * that cannot be encoded becomes an error answer, and an error that cannot be encoded becomes an
 * empty object, so the chain ends there.
 */
#include "internal/api/envelope.h"

namespace bd::api {

namespace {

// The text of a value, or the encoder's complaint.
perror::Result<std::string> TryEncode(const nlohmann::ordered_json& j) {
  std::string text;
  try {
    // Non-ASCII text stays as UTF-8, and the replace handler keeps invalid bytes from raising an
    // exception.
    text = j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return perror::FailPlain(e.what());
  }
  std::string out;
  // An escape adds five bytes, so the 16 spare ones cover three escapes and the line feed before
  // the text must grow.
  out.reserve(text.size() + 16);
  // Outside texts these characters never occur in JSON, so escaping every
  // one of them only touches texts.
  for (char c : text) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  out += '\n';
  return out;
}

}  // namespace

nlohmann::ordered_json DummyPayload() { return nlohmann::ordered_json::object(); }

nlohmann::ordered_json ErrorJson(const perror::Error& err) { return err.AsCoded().Json(); }

nlohmann::ordered_json Response::Json() const {
  nlohmann::ordered_json j;
  j["payload"] = Payload;
  j["status"] = Status;
  if (!Errors.empty()) {
    j["errors"] = nlohmann::ordered_json::array();
    for (const auto& e : Errors) j["errors"].push_back(ErrorJson(e));
  }
  return j;
}

std::string EncodeJSON(const nlohmann::ordered_json& j) {
  auto text = TryEncode(j);
  return text ? *text : std::string("{}\n");
}

void ErrorResponse(const logger::Context& ctx, Writer& w, const perror::Error& err) {
  logger::L(ctx).Debugf("Response Error %s", err.Text());
  Response r{ErrorJson(err), "error", {}};
  w.body = EncodeJSON(r.Json());
}

void ErrorResponse(const logger::Context& ctx, Writer& w, const Errors& errs) {
  logger::L(ctx).Debugf("Response Error %s", errs.Text());
  Response r{errs.Json(), "error", {}};
  w.body = EncodeJSON(r.Json());
}

void SuccessResponse(const logger::Context& ctx, Writer& w, const std::optional<nlohmann::ordered_json>& payload,
                     std::span<const perror::Error> errors) {
  // A payload that is JSON null is treated like a missing one.
  Response r{payload && !payload->is_null() ? *payload : DummyPayload(), "success", {errors.begin(), errors.end()}};
  for (const auto& e : errors) logger::L(ctx).Debugf("Response Error beside the payload %s", e.Text());
  // Encoded before the body is touched, so a failure leaves no partial answer.
  auto text = TryEncode(r.Json());
  if (!text) {
    ErrorResponse(ctx, w,
                  perror::New(perror::ERROR_ENCODE_OUTPUT_JSON, "Failed to encode output JSON: " + text.error().Text()));
    return;
  }
  w.body = std::move(*text);
  logger::L(ctx).Debug("Response successfull");
}

}  // namespace bd::api
