/*
 * Exchanges the coins of listed files for new ones in a wallet, as a background task. ConvertReq
 * decodes and validates the request, then hands it to a ConvertCall. Its Run works in two stages:
 * CoinInputs first collects the coins of all files, then the converter takes them together under
 * the wallet's lock. An error in either stage ends the task through SendError.
 */
#include "internal/api/convert.h"

#include <string>

#include "internal/api/coin_input.h"
#include "internal/api/json_fields.h"
#include "internal/api/rules.h"
#include "internal/api/task_route.h"

namespace bd::api {

// --- records ---

perror::Result<ConvertItem> ConvertItem::FromJson(const nlohmann::json& j) {
  ConvertItem item;
  if (!j.is_object() || !ReadField(j, "data", item.Data)) {
    return perror::FailPlain("convert item: expected {\"data\": text}");
  }
  return item;
}

Errors ConvertItem::Validate() const {
  Errors errs;
  Check(errs, "data", Data, {Length(3, 256), Required(), By(ValidateUserPath)});
  return errs;
}

perror::Result<ConvertRequest> ConvertRequest::FromJson(const nlohmann::json& j) {
  ConvertRequest req;
  if (!ReadField(j, "fix", req.Fix) || !ReadField(j, "items", req.Items) || !ReadField(j, "name", req.Name)) {
    return perror::FailPlain("convert request: a field holds a value of another kind");
  }
  return req;
}

Errors ConvertRequest::Validate() const {
  Errors errs;
  Check(errs, "items", Items, {Required(), EachValid<ConvertItem>()});
  Check(errs, "name", Name, {Required(), By(ValidateWallet)});
  return errs;
}

nlohmann::ordered_json ConvertResponse::Json() const {
  nlohmann::ordered_json j;
  j["result"] = Result.Json();
  return j;
}

// --- the task ---

ConvertCall::ConvertCall(tasks::ProgressChannel channel, ConvertRequest args, tasks::TaskPtr task)
    : Parent(std::move(channel)), Args(std::move(args)), Task(std::move(task)) {}

void ConvertCall::Run(const logger::Context& ctx) {
  logger::L(ctx).Infof("Converting the coins of %d files into wallet %s", Args.Items.size(), Args.Name);
  SendProgress("Unpacking Coins", 0);
  // Repeats the progress message before each file is unpacked. The lambda holds this, which is
  // sound because inputs is local to Run and cannot outlive the call.
  CoinInputs inputs([this] { SendProgress("Unpacking Coins", 0); });
  for (const auto& item : Args.Items) {
    // The first file that fails ends the task. No coin has gone to the converter by then, so the
    // wallet is unchanged.
    if (auto added = inputs.AddFile(ctx, item.Data); !added) return SendError(ctx, added.error());
  }
  // Reading and unpacking are over before the lock is taken, so other operations on the wallet
  // need not wait for them.
  SendProgress("Placing Coins", 1);

  // No other operation renames, deletes or moves the wallet from the load
  // of the conversion to its last new coin.
  const auto lock = WaitForWallet(Args.Name, "Placing Coins");
  auto converter = convert::New(ProgressChannel);
  auto out = converter.Convert(ctx, Args.Name, inputs.Coins());
  if (!out) return SendError(ctx, out.error());
  SendResult(ConvertResponse{std::move(*out)}.Json());
}

void ConvertReq(Writer& w, Request& r) {
  const auto& ctx = r.ctx;
  auto req = DecodeBody<ConvertRequest>(ctx, r);
  if (!req) return ErrorResponse(ctx, w, req.error());
  if (auto errs = req->Validate(); !errs.empty()) return ErrorResponse(ctx, w, ValidationError(errs));
  StartTask(ctx, w, [&](tasks::ProgressChannel channel, const tasks::TaskPtr& task) {
    // The request is moved into the call, so req must not be read once StartTask has run the
    // callback.
    return std::make_shared<ConvertCall>(std::move(channel), std::move(*req), task);
  });
}

}  // namespace bd::api
