/*
 * Handles the two routes that repair and check a wallet's coins. The request handler decodes and
 * validates the wallet name first, so a bad request is answered without a task being created. The
 * task body then waits for the wallet's lock, runs the operation and posts one final message, a
 * result or an error. The progress in between goes out through the same channel that the body
 * hands to the operation.
 */
#include "internal/api/repair_routes.h"

#include <optional>

#include "internal/api/json_fields.h"
#include "internal/api/rules.h"
#include "internal/api/task_route.h"
#include "internal/fix/fix.h"
#include "internal/health/health.h"

namespace bd::api {

namespace {

template <class T>
perror::Result<T> NameFromJson(const nlohmann::json& j, const char* what) {
  T req;
  if (!ReadField(j, "name", req.Name)) return perror::FailPlain(std::string(what) + " request: name must be a text");
  return req;
}

// Decodes, validates and starts the task of a route whose body is Call.
template <class Req, class Call>
void StartWalletTask(Writer& w, Request& r) {
  // The lambda may capture by reference and move the request out, because StartTask calls it
  // exactly once and before it returns. The body then owns its arguments, which must outlive this
  // function.
  const auto& ctx = r.ctx;
  auto req = DecodeBody<Req>(ctx, r);
  if (!req) return ErrorResponse(ctx, w, req.error());
  if (auto errs = req->Validate(); !errs.empty()) return ErrorResponse(ctx, w, ValidationError(errs));
  StartTask(ctx, w, [&](tasks::ProgressChannel channel, const tasks::TaskPtr& task) {
    return std::make_shared<Call>(std::move(channel), std::move(*req), task);
  });
}

}  // namespace

perror::Result<FixRequest> FixRequest::FromJson(const nlohmann::json& j) {
  return NameFromJson<FixRequest>(j, "fix");
}

Errors FixRequest::Validate() const {
  Errors errs;
  Check(errs, "name", Name, {Required(), By(ValidateWallet)});
  return errs;
}

perror::Result<HealthRequest> HealthRequest::FromJson(const nlohmann::json& j) {
  return NameFromJson<HealthRequest>(j, "health");
}

// Needs no Required: By passes empty values on too, and ValidateWallet itself refuses "" with
// "cannot be blank".
Errors HealthRequest::Validate() const {
  Errors errs;
  Check(errs, "name", Name, {By(ValidateWallet)});
  return errs;
}

FixCall::FixCall(tasks::ProgressChannel channel, FixRequest args, tasks::TaskPtr task)
    : Parent(std::move(channel)), Args(std::move(args)), Task(std::move(task)) {}

void FixCall::Run(const logger::Context& ctx) {
  logger::L(ctx).Debugf("Fixing Coins");
  // Declared outside the inner block so that the result outlives the lock: the block ends before
  // the final message goes out, and a client that reacts to it does not find the wallet still held
  // by this body.
  std::optional<perror::Result<fix::FixResult>> out;
  {
    const auto lock = WaitForWallet(Args.Name, "Fixing Coins");
    fix::Fixer fixer(ProgressChannel);
    out = fixer.Fix(ctx, Args.Name);
  }
  // One star reaches the operation's result, which may be an error; two stars reach the value
  // inside it.
  if (!*out) return SendError(ctx, out->error());
  SendResult((*out)->Json());
}

HealthCall::HealthCall(tasks::ProgressChannel channel, HealthRequest args, tasks::TaskPtr task)
    : Parent(std::move(channel)), Args(std::move(args)), Task(std::move(task)) {}

void HealthCall::Run(const logger::Context& ctx) {
  const auto& log = logger::L(ctx);
  log.Debugf("Health Cheking Coins");
  log.Infof("Health API");
  std::optional<perror::Result<health::HealthResult>> out;
  {
    const auto lock = WaitForWallet(Args.Name, "Health Checking Coins");
    // Unlike the repair, the health check is also given the task itself.
    health::Healther healther(ProgressChannel, Task);
    out = healther.HealthCheck(ctx, Args.Name);
  }
  if (!*out) return SendError(ctx, out->error());
  const auto& r = **out;
  log.Infof("Health API done. authentic %02g, fracked %02g, counterfeit %02g, limbo %02g, errors %02g, unk %02g",
            r.TotalAuthenticFloat, r.TotalFrackedFloat, r.TotalCounterfeitFloat, r.TotalLimboFloat,
            r.TotalErrorsFloat, r.TotalUnknownFloat);
  SendResult(r.Json());
}

void FixReq(Writer& w, Request& r) { StartWalletTask<FixRequest, FixCall>(w, r); }

void HealthReq(Writer& w, Request& r) {
  logger::L(r.ctx).Debugf("Health Request");
  StartWalletTask<HealthRequest, HealthCall>(w, r);
}

}  // namespace bd::api
