#pragma once

#include <memory>
#include <source_location>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "internal/api/envelope.h"
#include "internal/api/http.h"
#include "internal/api/validation.h"
#include "internal/perror/perror.h"
#include "internal/tasks/tasks.h"

// The shape every task route shares: decode the body, validate it, create a
// task, start its body on a thread of its own and answer at once with the
// task record, which the page then polls.
namespace bd::api {

// The JSON object of a request body, or ERROR_DECODE_INPUT_JSON "Failed to
// parse Input JSON" (an empty or malformed body, or a value other than an
// object).
perror::Result<nlohmann::json> DecodeObject(const logger::Context& ctx, const std::string& body);

// A record filled from the body by T::FromJson (unknown keys are ignored, a
// value of the wrong type fails): ERROR_DECODE_INPUT_JSON on any failure.
template <class T>
perror::Result<T> DecodeBody(const logger::Context& ctx, const Request& req) {
  auto j = DecodeObject(ctx, req.body);
  if (!j) return std::unexpected(j.error());
  auto rec = T::FromJson(*j);
  if (!rec) {
    logger::L(ctx).Debugf("err=%s", rec.error().Text());
    return perror::Fail(perror::ERROR_DECODE_INPUT_JSON, "Failed to parse Input JSON");
  }
  return rec;
}

// ERROR_VALIDATE "Validation error. " and the record's validation text.
perror::Error ValidationError(const Errors& errs);

// Creates the task, builds its body with make(channel, task), starts it and
// answers with the task record. `make` returns a shared_ptr to a Runnable.
template <class Make>
void StartTask(const logger::Context& ctx, Writer& w, Make make,
               std::source_location where = std::source_location::current()) {
  auto task = tasks::CreateTask(ctx);
  if (!task) {
    ErrorResponse(ctx, w, task.error());
    return;
  }
  std::shared_ptr<tasks::Runnable> body = make((*task)->Channel(), *task);
  (*task)->Run(ctx, std::move(body), where);
  SuccessResponse(ctx, w, (*task)->Snapshot().Json());
}

}  // namespace bd::api
