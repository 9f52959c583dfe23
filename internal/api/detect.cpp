/*
 * Serves two requests about coin data: one starts a task that unpacks coin files and has the
 * servers check the coins, the other decodes base64 text and lists its coins in the answer itself.
 * Both handlers decode the body into a record and then validate it, and either step failing ends
 * the request with an error answer. The task gathers the coins of all its files before the check
 * starts, so one file that cannot be added ends the task with no coin checked.
 */
#include "internal/api/detect.h"

#include "internal/api/coin_input.h"
#include "internal/api/json_fields.h"
#include "internal/api/rules.h"
#include "internal/api/task_route.h"
#include "internal/kolva/detect.h"
#include "internal/unpacker/unpacker.h"
#include "internal/utils/utils.h"

namespace bd::api {

// --- records ---

perror::Result<DetectItem> DetectItem::FromJson(const nlohmann::json& j) {
  DetectItem item;
  // The object test stands first so that the field is never looked up in an array, a number or a
  // text.
  if (!j.is_object() || !ReadField(j, "data", item.Data))
    return perror::FailPlain("detect item: expected {\"data\": text}");
  return item;
}

Errors DetectItem::Validate() const {
  Errors errs;
  Check(errs, "data", Data, {Length(3, 256), Required(), By(ValidateUserPath)});
  return errs;
}

perror::Result<DetectRequest> DetectRequest::FromJson(const nlohmann::json& j) {
  DetectRequest req;
  if (!ReadField(j, "fix", req.Fix) || !ReadField(j, "items", req.Items)) {
    return perror::FailPlain("detect request: a field holds a value of another kind");
  }
  return req;
}

Errors DetectRequest::Validate() const {
  Errors errs;
  Check(errs, "items", Items, {Required(), EachValid<DetectItem>()});
  return errs;
}

perror::Result<UnpackRequest> UnpackRequest::FromJson(const nlohmann::json& j) {
  UnpackRequest req;
  if (!ReadField(j, "data", req.Data)) return perror::FailPlain("unpack request: data must be a text");
  return req;
}

Errors UnpackRequest::Validate() const {
  Errors errs;
  Check(errs, "data", Data, {Required(), Base64()});
  return errs;
}

// --- detect ---

DetectCall::DetectCall(tasks::ProgressChannel channel, DetectRequest args, tasks::TaskPtr task)
    : Parent(std::move(channel)), Args(std::move(args)), Task(std::move(task)) {}

// Returns success whatever the batch holds, so this callback never makes a batch count as failed.
perror::Result<> DetectCall::BatchFunction(const logger::Context& ctx, std::span<brisel::Brisel> coins) {
  logger::L(ctx).Debugf("Detect. Calling batch function for %d notes", coins.size());
  return {};
}

void DetectCall::Run(const logger::Context& ctx) {
  logger::L(ctx).Infof("Detecting the coins of %d files", Args.Items.size());
  SendProgress("Unpacking Coins", 0);
  CoinInputs inputs([this] { SendProgress("Unpacking Coins", 0); });
  for (const auto& item : Args.Items) {
    if (auto added = inputs.AddFile(ctx, item.Data); !added) return SendError(ctx, added.error());
  }
  // A reference into inputs, not a copy: inputs has to stay alive until the check below is done
  // with the coins.
  auto& coins = inputs.Coins();
  SendProgress("Placing Coins", 1);
  SendProgress("Powning", 0);

  kolva::Detect detect(kolva::NewServant(ProgressChannel));
  // The callback has to be in place before Run is called; it captures this, and detect is a local
  // that ends with this call.
  detect.batchFunction = [this](const logger::Context& c, std::span<brisel::Brisel> batch) {
    return BatchFunction(c, batch);
  };
  const auto batch = static_cast<int64_t>(kolva::Servant::BatchSize(kolva::Detect::kBytesPerCoin));
  // The total depends on the number of coins, so it can be set only after unpacking, and it is set
  // before the check begins.
  Task->SetTotalIterations(GetTotalIterations(static_cast<int64_t>(coins.size()), batch));
  auto out = detect.Run(ctx, coins);
  if (!out) return SendError(ctx, out.error());
  nlohmann::ordered_json result;
  result["result"] = out->Json();
  SendResult(std::move(result));
}

void DetectReq(Writer& w, Request& r) {
  const auto& ctx = r.ctx;
  auto req = DecodeBody<DetectRequest>(ctx, r);
  if (!req) return ErrorResponse(ctx, w, req.error());
  if (auto errs = req->Validate(); !errs.empty()) return ErrorResponse(ctx, w, ValidationError(errs));
  // The callback moves the request out through a reference, so it may run only once and only while
  // this handler is still active; req must not be read after it.
  StartTask(ctx, w, [&](tasks::ProgressChannel channel, const tasks::TaskPtr& task) {
    return std::make_shared<DetectCall>(std::move(channel), std::move(*req), task);
  });
}

// --- unpack ---

void UnpackReq(Writer& w, Request& r) {
  const auto& ctx = r.ctx;
  auto req = DecodeBody<UnpackRequest>(ctx, r);
  if (!req) return ErrorResponse(ctx, w, req.error());
  if (auto errs = req->Validate(); !errs.empty()) return ErrorResponse(ctx, w, ValidationError(errs));
  auto data = utils::DecodeBase64(req->Data);
  // Validation has already applied the Base64 rule, but the decoder reports its own failure, which
  // is answered with a code separate from that of a failed unpacking.
  if (!data) {
    return ErrorResponse(ctx, w,
                         perror::New(perror::ERROR_DECODE_BASE64, "Failed to decode base64: " + data.error().Text()));
  }
  auto coins = unpacker::NewMainUnpacker().Unpack(ctx, *data);
  if (!coins) {
    return ErrorResponse(ctx, w, perror::New(perror::ERROR_UNPACK, "Failed to unpack: " + coins.error().Text()));
  }
  // Made an array explicitly: a default JSON value is null, which SuccessResponse would write as
  // {} when the data holds no coins, instead of [].
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& c : *coins) list.push_back(c.Json());
  SuccessResponse(ctx, w, list);
}

}  // namespace bd::api
