/*
 * Turns three administrator requests into background tasks. The mint and sync handlers fill a
 * request record, ask its Validate for errors and answer those at once; only a request that passes
 * reaches StartTask, whose callback builds the call object. Global delete takes no input and goes
 * straight to StartTask. Each call's Run sets the task's progress total, hands its ProgressChannel
 * to the operation, and ends in exactly one of SendErrorCommon or SendResult.
 */
#include "internal/api/admin_routes.h"

#include <charconv>
#include <limits>

#include "internal/api/json_fields.h"
#include "internal/api/rules.h"
#include "internal/api/task_route.h"
#include "internal/globalsync/globalsync.h"
#include "internal/mint/mint.h"

namespace bd::api {

namespace {

constexpr int64_t kAdminIterations = 50;

}  // namespace

// --- records ---

perror::Result<MintItemRequest> MintItemRequest::FromJson(const nlohmann::json& j) {
  MintItemRequest item;
  // An array element can be any JSON value, so its kind is tested before a field is looked up in
  // it.
  if (!j.is_object() || !ReadField(j, "den", item.Denomination) || !ReadField(j, "count", item.Count)) {
    return perror::FailPlain("mint item: expected {\"den\": 0 to 255, \"count\": an integer}");
  }
  return item;
}

Errors MintItemRequest::Validate() const {
  Errors errs;
  Check(errs, "den", Denomination, {By(ValidateDenomination<uint8_t>)});
  // Count is decoded as 64 bits, wider than its range, so that 256 or -1 arrives here and is
  // refused under the name "count" instead of failing to decode.
  Check(errs, "count", Count, {Min(0), Max(255)});
  return errs;
}

perror::Result<MintRequest> MintRequest::FromJson(const nlohmann::json& j) {
  MintRequest req;
  if (!ReadField(j, "name", req.Name) || !ReadField(j, "items", req.Items)) {
    return perror::FailPlain("mint request: a field holds a value of another kind");
  }
  return req;
}

Errors MintRequest::Validate() const {
  Errors errs;
  Check(errs, "name", Name, {Required(), By(ValidateWallet)});
  // EachValid brings in MintItemRequest::Validate, so one bad item refuses the whole mint before a
  // task exists.
  Check(errs, "items", Items, {Required(), EachValid<MintItemRequest>()});
  return errs;
}

std::optional<int64_t> ParseSignedHex(const std::string& text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // The digits are read as a magnitude (a second sign is no number) and
  // the sign applied to it: -8000000000000000 is the one magnitude that
  // only a negative number reaches.
  uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, 16);
  // Three refusals: no digits (an empty text or a lone "-"), a magnitude beyond 64 bits, and text
  // left over after the digits. "0x1f" falls under the last, since the reading stops at the x
  // after the 0.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  const uint64_t largest = uint64_t{std::numeric_limits<int64_t>::max()} + (negative ? 1 : 0);
  if (magnitude > largest) return std::nullopt;
  // The negation is done unsigned, where it wraps by definition: for "-8", 0 - 8 is
  // fffffffffffffff8, which converts to -8. Negating 2^63 as a signed number would overflow.
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

GlobalSyncRequest GlobalSyncRequest::FromQuery(const logger::Context& ctx, const Request& r) {
  const auto& log = logger::L(ctx);
  GlobalSyncRequest req;
  // The presence of the key decides and its value is not read, so "readonly=0" also asks for a
  // report only.
  if (r.query.contains("readonly")) {
    req.ReadOnly = true;
    log.Debug("Readonly");
  }
  if (r.query.contains("denomination")) {
    // A text that is no number leaves Denomination empty, just like a missing key; Validate then
    // gives both the same refusal.
    if (auto v = ParseSignedHex(r.Query("denomination"))) {
      // Its low eight bits: f8 and -8 both name 248, the denomination -8.
      req.Denomination = static_cast<uint8_t>(static_cast<uint64_t>(*v) & 0xFF);
      log.Debug("Denomination");
    }
  }
  return req;
}

Errors GlobalSyncRequest::Validate() const {
  Errors errs;
  // A sync without a readable denomination would repair denomination 0,
  // which nobody asked for.
  if (!Denomination) {
    errs.Add("denomination", Failure{"must be a hexadecimal number", nullptr});
    // Leaves early because the check below dereferences Denomination, which must hold a value by
    // then.
    return errs;
  }
  Check(errs, "denomination", *Denomination, {By(ValidateDenomination<uint8_t>)});
  return errs;
}

// --- the tasks ---

MintCall::MintCall(tasks::ProgressChannel channel, MintRequest args, tasks::TaskPtr task)
    : Parent(std::move(channel)), Args(std::move(args)), Task(std::move(task)) {}

void MintCall::Run(const logger::Context& ctx) {
  const auto& log = logger::L(ctx);
  log.Info("Mint API Call");
  std::vector<mint::MintItem> items;
  for (const auto& item : Args.Items) items.push_back({item.Denomination, item.Count});
  Task->SetTotalIterations(kAdminIterations);
  // The lock needs a name: it then lasts until Run returns, on the error path too, while a
  // discarded result would be gone before Mint starts.
  const auto lock = WaitForWallet(Args.Name, "Minting coins");
  mint::Minter minter(ProgressChannel);
  auto out = minter.Mint(ctx, Args.Name, items);
  if (!out) return SendErrorCommon(ctx, out.error(), "");
  log.Infof("Mint finished. Minted %02g. Receipt %s", out->TotalMintedFloat, out->ReceiptID);
  SendResult(out->Json());
}

GlobalSyncCall::GlobalSyncCall(tasks::ProgressChannel channel, GlobalSyncRequest args, tasks::TaskPtr task)
    : Parent(std::move(channel)), Args(args), Task(std::move(task)) {}

void GlobalSyncCall::Run(const logger::Context& ctx) {
  const auto& log = logger::L(ctx);
  log.Info("GlobalSync API Call");
  Task->SetTotalIterations(kAdminIterations);
  globalsync::GlobalSyncer syncer(ProgressChannel);
  // GlobalSyncReq starts no task without a denomination, so the 0 stands in only for a call object
  // built without that validation.
  auto out = syncer.GlobalSync(ctx, Args.ReadOnly, Args.Denomination.value_or(0));
  if (!out) return SendErrorCommon(ctx, out.error(), "");
  log.Infof("GlobalSyncMint finished. Created %d, Deleted %d", out->TotalCreated, out->TotalDeleted);
  SendResult(out->Json());
}

GlobalDeleteCall::GlobalDeleteCall(tasks::ProgressChannel channel, tasks::TaskPtr task)
    : Parent(std::move(channel)), Task(std::move(task)) {}

void GlobalDeleteCall::Run(const logger::Context& ctx) {
  const auto& log = logger::L(ctx);
  log.Info("GlobalDelete API Call");
  Task->SetTotalIterations(kAdminIterations);
  globalsync::GlobalSyncer syncer(ProgressChannel);
  auto out = syncer.GlobalDelete(ctx);
  if (!out) return SendErrorCommon(ctx, out.error(), "");
  log.Infof("GlobalDeleteMint finished. Created %d, Deleted %d", out->TotalCreated, out->TotalDeleted);
  SendResult(out->Json());
}

// --- the handlers ---

void MintReq(Writer& w, Request& r) {
  const auto& ctx = r.ctx;
  auto req = DecodeBody<MintRequest>(ctx, r);
  if (!req) return ErrorResponse(ctx, w, req.error());
  if (auto errs = req->Validate(); !errs.empty()) return ErrorResponse(ctx, w, ValidationError(errs));
  // The callback refers to this handler's locals and moves the request out of req, so it may run
  // once at most, and only before the handler returns. Nothing may read *req after this call.
  StartTask(ctx, w, [&](tasks::ProgressChannel channel, const tasks::TaskPtr& task) {
    return std::make_shared<MintCall>(std::move(channel), std::move(*req), task);
  });
}

void GlobalSyncReq(Writer& w, Request& r) {
  const auto& ctx = r.ctx;
  const GlobalSyncRequest req = GlobalSyncRequest::FromQuery(ctx, r);
  if (auto errs = req.Validate(); !errs.empty()) return ErrorResponse(ctx, w, ValidationError(errs));
  StartTask(ctx, w, [&](tasks::ProgressChannel channel, const tasks::TaskPtr& task) {
    // req is const and is copied into the call, whose Args then no longer depend on this handler's
    // locals.
    return std::make_shared<GlobalSyncCall>(std::move(channel), req, task);
  });
}

void GlobalDeleteReq(Writer& w, Request& r) {
  // Captures nothing, as neither the query nor the body of the request plays a part in the task.
  StartTask(r.ctx, w, [](tasks::ProgressChannel channel, const tasks::TaskPtr& task) {
    return std::make_shared<GlobalDeleteCall>(std::move(channel), task);
  });
}

}  // namespace bd::api
