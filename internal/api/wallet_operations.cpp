/*
 * Turns requests for backup, export, join and transfer into running tasks. Each handler gives
 * Serve a record type and two small functions; Serve decodes and validates the body, and a failure
 * in either is answered at once, before a task is started. Otherwise prepare adjusts the record
 * and the task, and make builds the body that will run. FromJson looks at the kinds of the fields
 * and Validate at their values, so a body receives only a record that passed both.
 */
#include "internal/api/wallet_operations.h"

#include "internal/api/amount.h"
#include "internal/api/json_fields.h"
#include "internal/api/rules.h"
#include "internal/api/task_route.h"
#include "internal/utils/utils.h"

// The request records of the wallet operation routes and their handlers.
namespace bd::api {

namespace {

// Decode, validate, then `prepare` the record and the task, then start the
// body made by `make`.
template <class Req, class Prepare, class Make>
void Serve(Writer& w, Request& r, Prepare prepare, Make make) {
  const auto& ctx = r.ctx;
  auto req = DecodeBody<Req>(ctx, r);
  if (!req) return ErrorResponse(ctx, w, req.error());
  if (auto errs = req->Validate(); !errs.empty()) return ErrorResponse(ctx, w, ValidationError(errs));
  // The lambda refers to locals of Serve and moves the record out, so it has to be called before
  // Serve returns and no more than once.
  StartTask(ctx, w, [&](tasks::ProgressChannel channel, const tasks::TaskPtr& task) {
    // Has to run before the move on the next line: the body takes the record as prepare left it,
    // and later changes to req would not reach it.
    prepare(*req, *task);
    return make(std::move(channel), std::move(*req), task);
  });
}

}  // namespace

perror::Result<BackupRequest> BackupRequest::FromJson(const nlohmann::json& j) {
  BackupRequest req;
  // Reading stops at the first field that fails, and the half-filled record is dropped. The error
  // names the request but not the field.
  if (!ReadField(j, "name", req.Name) || !ReadField(j, "folder", req.Folder) || !ReadField(j, "tag", req.Tag)) {
    return perror::FailPlain("backup request: a field holds a value of another kind");
  }
  return req;
}

Errors BackupRequest::Validate() const {
  Errors errs;
  // Every field is checked whatever the earlier checks found, so one answer can report several bad
  // fields.
  Check(errs, "name", Name, {By(ValidateWallet)});
  Check(errs, "tag", Tag, {By(ValidateTag)});
  Check(errs, "folder", Folder, {Required(), By(ValidateUserPath)});
  return errs;
}

perror::Result<ExportRequest> ExportRequest::FromJson(const nlohmann::json& j) {
  ExportRequest req;
  if (!ReadField(j, "name", req.Name) || !ReadAmount(j, "amount", req.AmountFloat) || !ReadField(j, "tag", req.Tag) ||
      !ReadField(j, "type", req.Type) || !ReadField(j, "folder", req.Folder)) {
    return perror::FailPlain("export request: a field holds a value of another kind");
  }
  return req;
}

Errors ExportRequest::Validate() const {
  Errors errs;
  // Checked while still the number the client sent. The conversion to units comes later, in
  // ExportCall::Run for an export and in TransferReq for a transfer, and both rely on this check
  // having passed.
  Check(errs, "amount", AmountFloat, {Required(), AtLeastOneUnit, ValidAmount});
  Check(errs, "name", Name, {By(ValidateWallet)});
  Check(errs, "tag", Tag, {By(ValidateTag)});
  Check(errs, "type", Type, {Required(), In<std::string>({"zip", "bin"})});
  Check(errs, "folder", Folder, {Required(), By(ValidateUserPath)});
  return errs;
}

perror::Result<JoinRequest> JoinRequest::FromJson(const nlohmann::json& j) {
  JoinRequest req;
  if (!ReadField(j, "name", req.Name)) return perror::FailPlain("join request: a field holds a value of another kind");
  return req;
}

Errors JoinRequest::Validate() const {
  Errors errs;
  Check(errs, "name", Name, {By(ValidateWallet)});
  return errs;
}

perror::Result<TransferRequest> TransferRequest::FromJson(const nlohmann::json& j) {
  TransferRequest req;
  if (!ReadField(j, "srcname", req.SrcName) || !ReadField(j, "dstname", req.DstName) ||
      !ReadAmount(j, "amount", req.AmountFloat) || !ReadField(j, "tag", req.Tag)) {
    return perror::FailPlain("transfer request: a field holds a value of another kind");
  }
  return req;
}

Errors TransferRequest::Validate() const {
  Errors errs;
  Check(errs, "srcname", SrcName, {By(ValidateWallet)});
  Check(errs, "dstname", DstName, {By(ValidateWallet)});
  Check(errs, "amount", AmountFloat, {Required(), AtLeastOneUnit, ValidAmount});
  Check(errs, "tag", Tag, {By(ValidateTag)});
  return errs;
}

void BackupReq(Writer& w, Request& r) {
  // The total is set in prepare, before the body exists, so no progress can be sent against
  // another total.
  Serve<BackupRequest>(
      w, r, [](BackupRequest&, tasks::Task& task) { task.SetTotalIterations(75); },
      [](tasks::ProgressChannel channel, BackupRequest req, const tasks::TaskPtr& task) {
        return std::make_shared<BackupCall>(std::move(channel), std::move(req), task);
      });
}

void ExportReq(Writer& w, Request& r) {
  logger::L(r.ctx).Debugf("Export Request");
  Serve<ExportRequest>(
      w, r,
      [](ExportRequest& req, tasks::Task& task) {
        // Done after Validate, which therefore judged the tag as it was sent; ExportCall sees only
        // the changed one.
        req.Tag = utils::FixTag(req.Tag);
        // These 35 units must equal what ExportCall hands out: 5 after loading and 30 to the
        // exporter. A change to either constant keeps the sum, because the second share is
        // computed as the difference.
        task.SetTotalIterations(kExportUnits);
      },
      [](tasks::ProgressChannel channel, ExportRequest req, const tasks::TaskPtr&) {
        return std::make_shared<ExportCall>(std::move(channel), std::move(req));
      });
}

void JoinReq(Writer& w, Request& r) {
  logger::L(r.ctx).Debugf("Join Request");
  // Nothing to prepare: the record goes on as decoded and the task keeps the total it was created
  // with.
  Serve<JoinRequest>(
      w, r, [](JoinRequest&, tasks::Task&) {},
      [](tasks::ProgressChannel channel, JoinRequest req, const tasks::TaskPtr& task) {
        return std::make_shared<JoinCall>(std::move(channel), std::move(req), task);
      });
}

void TransferReq(Writer& w, Request& r) {
  logger::L(r.ctx).Debugf("Transfer Request");
  // TransferCall::Run uses Amount as it stands, so it must be set here; without this step the
  // transfer would run with the default of 0. The task's total is left alone, and kTransferUnits
  // has to match it.
  Serve<TransferRequest>(
      w, r, [](TransferRequest& req, tasks::Task&) { req.Amount = ToUnits(req.AmountFloat).value_or(0); },
      [](tasks::ProgressChannel channel, TransferRequest req, const tasks::TaskPtr&) {
        return std::make_shared<TransferCall>(std::move(channel), std::move(req));
      });
}

}  // namespace bd::api
