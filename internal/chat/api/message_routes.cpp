/*
 * Answers the routes that poll, post and fetch messages and files. Apart from polling, which has
 * no body to read, each handler runs Checked, makes one call to the messages service and converts
 * the result to JSON. Posted parts go out through PartsJson, records through ListJson or their own
 * Json.
 */
#include "internal/chat/api/decode.h"
#include "internal/chat/api/handlers.h"
#include "internal/chat/api/prefixes.h"
#include "internal/chat/api/requests.h"
#include "internal/chat/messages/exchange.h"
#include "internal/chat/messages/service.h"
#include "internal/utils/utils.h"

namespace bd::chat::api {

using bd::api::ErrorResponse;
using bd::api::SuccessResponse;

namespace {

// JSON strings cannot hold arbitrary bytes, so each part is encoded as base64. The order is kept:
// entry i of the answer is part i of the post.
nlohmann::ordered_json PartsJson(const messages::Chunks& parts) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& p : parts) out.push_back(utils::EncodeBase64(p));
  return out;
}

}  // namespace

void PollMessagesReq(Writer& w, Request& r) {
  auto headers = messages::Poll(r.ctx);
  if (!headers) return ErrorResponse(r.ctx, w, headers.error());
  SuccessResponse(r.ctx, w, ListJson(*headers));
}

void PostMessageReq(Writer& w, Request& r) {
  logger::L(r.ctx).Debug("Post message");
  auto req = Checked<PostMessageRequest>(w, r);
  if (!req) return;
  auto parts = messages::Post(r.ctx, req->Sn, req->Message);
  if (!parts) return ErrorResponse(r.ctx, w, parts.error());
  SuccessResponse(r.ctx, w, PartsJson(*parts));
}

void GetMessagesReq(Writer& w, Request& r) {
  logger::L(r.ctx).Debug("Get Messages Request");
  auto req = Checked<GetMessagesRequest>(w, r);
  if (!req) return;
  auto got = messages::Get(r.ctx, req->Headers);
  if (!got) return ErrorResponse(r.ctx, w, got.error());
  // A fetch can succeed in part: Errors travels beside the messages in the same envelope, and only
  // a result without messages to give takes the error path above.
  SuccessResponse(r.ctx, w, ListJson(got->Messages), got->Errors);
}

void GetLocalMessagesReq(Writer& w, Request& r) {
  logger::L(r.ctx).Debug("Get Messages Request");
  auto req = Checked<GetLocalMessagesRequest>(w, r);
  if (!req) return;
  auto history = messages::GetLocal(r.ctx, req->Sn, req->ConversationID);
  if (!history) return ErrorResponse(r.ctx, w, history.error());
  // The history keeps the role prefixes of AI conversations. They are cut here, before the list is
  // turned into JSON, by the direction of each entry.
  StripLocalPrefixes(*history);
  SuccessResponse(r.ctx, w, ListJson(*history));
}

void PostFileReq(Writer& w, Request& r) {
  logger::L(r.ctx).Debug("Post File Request");
  auto req = Checked<PostFileRequest>(w, r);
  if (!req) return;
  // Validation has already applied the user path rule to Filepath, so the service is not called
  // with a path that fails it.
  auto parts = messages::PostFile(r.ctx, req->Sn, req->Filepath);
  if (!parts) return ErrorResponse(r.ctx, w, parts.error());
  SuccessResponse(r.ctx, w, PartsJson(*parts));
}

void GetFileReq(Writer& w, Request& r) {
  logger::L(r.ctx).Debug("Get File Request");
  auto req = Checked<GetFileRequest>(w, r);
  if (!req) return;
  auto file = messages::GetFile(r.ctx, req->Header);
  if (!file) return ErrorResponse(r.ctx, w, file.error());
  SuccessResponse(r.ctx, w, file->Json());
}

}  // namespace bd::chat::api
