/*
 * Guards handlers in two ways: a wrapper that refuses by edition, and a check of the identity
 * coin's state that handlers call themselves.
 */
#include "internal/chat/api/gate.h"

#include "internal/api/envelope.h"
#include "internal/chat/tarnelvaults/tarnelvaults.h"
#include "internal/config/config.h"

namespace bd::chat::api {

bd::api::Handler ChatEditionsOnly(bd::api::Handler handler) {
  return [handler = std::move(handler)](bd::api::Writer& w, bd::api::Request& r) {
    if (config::IS_CHAT) return handler(w, r);
    bd::api::ErrorResponse(r.ctx, w, perror::New(perror::ERROR_KOLVA_UNAVAILABLE, kChatEditionsOnlyText));
  };
}

std::optional<perror::Error> IdentityGate(const logger::Context& ctx) {
  // The retry must come before the state is read: it may turn an error into done, and the lines
  // below judge the state it leaves.
  if (tarnelvaults::IsError()) tarnelvaults::RetryIDCoin(ctx);
  if (tarnelvaults::IsDone()) return std::nullopt;
  if (tarnelvaults::IsError()) return perror::New(perror::ERROR_INTERNAL, tarnelvaults::StatusDetails());
  return perror::New(perror::ERROR_INTERNAL,
                     "We are initializing the KOLVA and doing the Health Check of your coin. Please wait...");
}

}  // namespace bd::chat::api
