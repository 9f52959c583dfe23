/*
 * Stores coins in a locker, lists a locker's coins and takes them out, each as a background task.
 * A handler decodes and validates the request, then hands it to StartTask inside a call object,
 * whose Run drives a locker::Locker that shares the call's progress channel and task. Store and
 * remove first claim the working flag, then wait for the wallet's lock, and only then touch the
 * locker; peek needs neither. Every Run ends with one final message, an error or the result.
 */
#include "internal/api/locker.h"

#include <cmath>

#include "internal/api/amount.h"
#include "internal/api/json_fields.h"
#include "internal/api/rules.h"
#include "internal/api/task_route.h"
#include "internal/locker/locker.h"
#include "internal/utils/utils.h"

namespace bd::api {

namespace {

// The picking reads fifteen decimal digits of units: ten million coins are
// beyond every wallet it can serve.
constexpr double kMaxAmount = 10000000.0;

// Above the lower bound (AtLeastOneUnit): a finite amount below the limit.
RuleResult AmountRule(const double& v) {
  // NaN compares false with everything and would slip past the limit below, so values that are not
  // finite go to ValidAmount first.
  if (!std::isfinite(v)) return ValidAmount(v);
  // The limit itself is refused: 10000000 fails, 9999999.5 passes.
  if (v >= kMaxAmount) return Failure{"must be less than 10000000", nullptr};
  return std::nullopt;
}

perror::Error CodeMissing() { return perror::New(perror::ERROR_PARAMS_WALLET_NAME_MISSING, "Transmit Code is Missing"); }

// The path's code; none when the router gave no such variable.
const std::string* PathCode(const Request& r) {
  // An empty code counts as missing. The pointer refers into r.vars, so it is valid only while the
  // request lives; the handlers copy the text before starting a task.
  auto it = r.vars.find("code");
  if (it == r.vars.end() || it->second.empty()) return nullptr;
  return &it->second;
}

}  // namespace

// --- records ---

perror::Result<StoreRequest> StoreRequest::FromJson(const nlohmann::json& j) {
  // Absent keys keep their defaults, so a missing amount arrives as 0 and is left for Validate to
  // judge. Only a value of the wrong kind fails here.
  StoreRequest req;
  if (!ReadField(j, "transmit_code", req.TransmitCode) || !ReadField(j, "name", req.Name) ||
      !ReadAmount(j, "amount", req.AmountFloat) || !ReadField(j, "tag", req.Tag)) {
    return perror::FailPlain("store request: a field holds a value of another kind");
  }
  return req;
}

Errors StoreRequest::Validate() const {
  Errors errs;
  Check(errs, "name", Name, {Required(), By(ValidateWallet)});
  Check(errs, "amount", AmountFloat, {Required(), AtLeastOneUnit, AmountRule});
  Check(errs, "tag", Tag, {By(ValidateTag)});
  // Not Required, unlike in the other two requests: an empty code asks the store to make one.
  Check(errs, "transmit_code", TransmitCode, {By(ValidateTransmitCode)});
  return errs;
}

// Meaningful only after Validate has passed, since an amount that cannot be converted would
// silently become 0. For example, 1.5 coins give 150000000 units.
uint64_t StoreRequest::Amount() const {
  // Rounded rather than cut (ToUnits); the rules have refused every amount
  // it cannot convert.
  return ToUnits(AmountFloat).value_or(0);
}

Errors PeekRequest::Validate() const {
  Errors errs;
  Check(errs, "code", TransmitCode, {Required(), By(ValidateTransmitCode)});
  return errs;
}

perror::Result<RemoveLockerRequest> RemoveLockerRequest::FromJson(const nlohmann::json& j) {
  RemoveLockerRequest req;
  if (!ReadField(j, "transmit_code", req.TransmitCode) || !ReadField(j, "name", req.Name) ||
      !ReadField(j, "tag", req.Tag)) {
    return perror::FailPlain("remove request: a field holds a value of another kind");
  }
  return req;
}

// The path's code must be in TransmitCode before this runs, or a body without a code fails the
// Required rule.
Errors RemoveLockerRequest::Validate() const {
  Errors errs;
  Check(errs, "transmit_code", TransmitCode, {Required(), By(ValidateTransmitCode)});
  Check(errs, "name", Name, {Required(), By(ValidateWallet)});
  Check(errs, "tag", Tag, {By(ValidateTag)});
  return errs;
}

// --- the task bodies ---

StoreCall::StoreCall(tasks::ProgressChannel channel, StoreRequest args, tasks::TaskPtr task)
    : Parent(std::move(channel)), Args(std::move(args)), Task(std::move(task)) {}

void StoreCall::Run(const logger::Context& ctx) {
  const auto& log = logger::L(ctx);
  log.Info("StoreLocker API Call");
  // Claimed before waiting for the wallet, so a second store or remove is refused at once instead
  // of queueing. The flag stays held during the wait too.
  if (auto free = CheckWorking(ctx); !free) return SendError(ctx, free.error());
  // Held until Run returns, and so past the final message on either path.
  const auto lock = WaitForWallet(Args.Name, "Storing Coins");
  locker::Locker l;
  l.progressChannel = ProgressChannel;
  l.Task = Task;
  auto out = l.StoreSum(ctx, Args.Name, Args.Amount(), Args.Tag, Args.TransmitCode);
  if (!out) {
    // Released before the error goes out, so a client that retries on seeing the message is not
    // refused because of this call.
    ReleaseWorking();
    return SendErrorCommon(ctx, out.error(), "");
  }
  log.Infof("StoreLocker API done. Stored %02g. Receipt %s", out->TotalStoredFloat, out->ReceiptID);
  SendResult(out->Json());
}

PeekCall::PeekCall(tasks::ProgressChannel channel, PeekRequest args, tasks::TaskPtr task)
    : Parent(std::move(channel)), Args(std::move(args)), Task(std::move(task)) {}

// Works on no wallet, so it takes neither the working flag nor a wallet lock and can run beside a
// store or remove.
void PeekCall::Run(const logger::Context& ctx) {
  const auto& log = logger::L(ctx);
  log.Info("Peek API Call");
  locker::Locker l;
  l.progressChannel = ProgressChannel;
  l.Task = Task;
  auto out = l.Peek(ctx, Args.TransmitCode);
  if (!out) return SendError(ctx, out.error());
  log.Infof("Peek API done. Total coins in the locker %02g", out->TotalFloat);
  // The result's JSON carries no number of any coin.
  SendResult(out->Json());
}

RemoveLockerCall::RemoveLockerCall(tasks::ProgressChannel channel, RemoveLockerRequest args, tasks::TaskPtr task)
    : Parent(std::move(channel)), Args(std::move(args)), Task(std::move(task)) {}

void RemoveLockerCall::Run(const logger::Context& ctx) {
  const auto& log = logger::L(ctx);
  log.Info("RemoveLocker API Call");
  if (auto free = CheckWorking(ctx); !free) return SendError(ctx, free.error());
  const auto lock = WaitForWallet(Args.Name, "Downloading Coins");
  locker::Locker l;
  l.progressChannel = ProgressChannel;
  l.Task = Task;
  auto out = l.Remove(ctx, Args.Name, Args.TransmitCode, Args.Tag);
  if (!out) {
    // As in the store, the flag is freed before the client hears of the failure.
    ReleaseWorking();
    return SendErrorCommon(ctx, out.error(), "");
  }
  log.Infof("RemoveLocker API done. Got %02g coins. Receipt %s ", out->TotalFloat, out->ReceiptID);
  SendResult(out->Json());
}

// --- the handlers ---

void StoreReq(Writer& w, Request& r) {
  const auto& ctx = r.ctx;
  auto req = DecodeBody<StoreRequest>(ctx, r);
  if (!req) return ErrorResponse(ctx, w, req.error());
  if (auto errs = req->Validate(); !errs.empty()) return ErrorResponse(ctx, w, ValidationError(errs));
  // Done after validation, so the rules judge the tag as the client sent it.
  req->Tag = utils::FixTag(req->Tag);
  // The lambda captures locals by reference and moves the request out, so it must run before the
  // handler returns, and only once.
  StartTask(ctx, w, [&](tasks::ProgressChannel channel, const tasks::TaskPtr& task) {
    return std::make_shared<StoreCall>(std::move(channel), std::move(*req), task);
  });
}

void PeekReq(Writer& w, Request& r) {
  const auto& ctx = r.ctx;
  const std::string* code = PathCode(r);
  if (!code) return ErrorResponse(ctx, w, CodeMissing());
  PeekRequest req{.TransmitCode = *code};
  if (auto errs = req.Validate(); !errs.empty()) return ErrorResponse(ctx, w, ValidationError(errs));
  StartTask(ctx, w, [&](tasks::ProgressChannel channel, const tasks::TaskPtr& task) {
    return std::make_shared<PeekCall>(std::move(channel), std::move(req), task);
  });
}

void RemoveLockerReq(Writer& w, Request& r) {
  const auto& ctx = r.ctx;
  const std::string* code = PathCode(r);
  if (!code) return ErrorResponse(ctx, w, CodeMissing());
  auto req = DecodeBody<RemoveLockerRequest>(ctx, r);
  if (!req) return ErrorResponse(ctx, w, req.error());
  // The path wins over any transmit_code in the body. It is set before Validate, so the code that
  // gets checked is the one used.
  req->TransmitCode = *code;
  if (auto errs = req->Validate(); !errs.empty()) return ErrorResponse(ctx, w, ValidationError(errs));
  req->Tag = utils::FixTag(req->Tag);
  StartTask(ctx, w, [&](tasks::ProgressChannel channel, const tasks::TaskPtr& task) {
    return std::make_shared<RemoveLockerCall>(std::move(channel), std::move(*req), task);
  });
}

}  // namespace bd::api
