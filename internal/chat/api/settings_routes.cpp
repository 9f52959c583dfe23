/*
 * Serves the chat echo and settings routes. Echo hands a new EchoCall to the task starter, reading
 * the settings answers with the identity coin's serial number, and updating them checks the body
 * and changes nothing.
 */
#include <memory>

#include "internal/api/envelope.h"
#include "internal/api/task_route.h"
#include "internal/chat/api/decode.h"
#include "internal/chat/api/echo.h"
#include "internal/chat/api/handlers.h"
#include "internal/chat/api/requests.h"
#include "internal/chat/messages/identity.h"

namespace bd::chat::api {

using bd::api::ErrorResponse;
using bd::api::SuccessResponse;

void EchoReq(Writer& w, Request& r) {
  bd::api::StartTask(r.ctx, w, [](tasks::ProgressChannel ch, const tasks::TaskPtr&) {
    return std::make_shared<EchoCall>(std::move(ch));
  });
}

void SettingsReq(Writer& w, Request& r) {
  auto coin = messages::IdentityCoin(r.ctx);
  // Without an identity coin there is no serial number to show, so its error becomes the whole
  // answer.
  if (!coin) return ErrorResponse(r.ctx, w, coin.error());
  SuccessResponse(r.ctx, w, SettingsResponse{coin->Sn}.Json());
}

void UpdateSettingsReq(Writer& w, Request& r) {
  if (!Checked<UpdateSettingsRequest>(w, r)) return;
  SuccessResponse(r.ctx, w);
}

}  // namespace bd::chat::api
