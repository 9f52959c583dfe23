/*
 * Answers the AI chat routes by passing each request to the messages service and wrapping its
 * result or error in the envelope. Posting and fetching go through two stages first: Checked
 * decodes and validates the body, then IdentityGate looks at the identity coin. Each stage that
 * fails writes its own answer, and the handler must then return without writing another.
 */
#include "internal/chat/api/decode.h"
#include "internal/chat/api/gate.h"
#include "internal/chat/api/handlers.h"
#include "internal/chat/api/prefixes.h"
#include "internal/chat/api/requests.h"
#include "internal/chat/messages/ai.h"

namespace bd::chat::api {

using bd::api::ErrorResponse;
using bd::api::SuccessResponse;

void AIPollMessagesReq(Writer& w, Request& r) {
  auto headers = messages::AIPoll(r.ctx);
  if (!headers) return ErrorResponse(r.ctx, w, headers.error());
  SuccessResponse(r.ctx, w, ListJson(*headers));
}

void AIPostMessageReq(Writer& w, Request& r) {
  logger::L(r.ctx).Debug("Post message");
  auto req = Checked<AIPostMessageRequest>(w, r);
  if (!req) return;
  // The gate comes after validation because it may retry the coin check on this thread; a bad body
  // is answered without that wait.
  if (auto closed = IdentityGate(r.ctx)) return ErrorResponse(r.ctx, w, *closed);
  if (auto ok = messages::AIPost(r.ctx, req->Sn, req->Message, req->ConversationID); !ok) {
    return ErrorResponse(r.ctx, w, ok.error());
  }
  SuccessResponse(r.ctx, w, "OK");
}

void AIGetMessagesReq(Writer& w, Request& r) {
  logger::L(r.ctx).Debug("Get Messages Request");
  auto req = Checked<GetMessagesRequest>(w, r);
  if (!req) return;
  if (auto closed = IdentityGate(r.ctx)) return ErrorResponse(r.ctx, w, *closed);
  auto answers = messages::AIGet(r.ctx, req->Headers);
  if (!answers) return ErrorResponse(r.ctx, w, answers.error());
  // Prefixes must go before ListJson copies the texts into the answer.
  StripAnswerPrefixes(answers->Messages);
  SuccessResponse(r.ctx, w, ListJson(answers->Messages), answers->Errors);
}

void AIListConversationsReq(Writer& w, Request& r) {
  logger::L(r.ctx).Debug("List Conversations Request");
  auto listed = messages::ListConversations(r.ctx);
  if (!listed) return ErrorResponse(r.ctx, w, listed.error());
  SuccessResponse(r.ctx, w, ListJson(*listed));
}

}  // namespace bd::chat::api
