/*
 * Turns a request body into a JSON object and validation failures into one coded error.
 */
#include "internal/api/task_route.h"

namespace bd::api {

perror::Result<nlohmann::json> DecodeObject(const logger::Context& ctx, const std::string& body) {
  // With exceptions off, malformed input comes back as a discarded value. "[]" and "3" parse well
  // but are refused as non-objects.
  nlohmann::json j = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) {
    logger::L(ctx).Debugf("err=%s", j.is_discarded() ? "malformed JSON" : "the body is not a JSON object");
    return perror::Fail(perror::ERROR_DECODE_INPUT_JSON, "Failed to parse Input JSON");
  }
  return j;
}

perror::Error ValidationError(const Errors& errs) {
  return perror::New(perror::ERROR_VALIDATE, "Validation error. " + errs.Text());
}

}  // namespace bd::api
