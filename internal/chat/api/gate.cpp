#include "internal/chat/api/gate.h"

#include "internal/chat/tarnelvaults/tarnelvaults.h"

namespace bd::chat::api {

std::optional<perror::Error> IdentityGate(const logger::Context& ctx) {
  if (tarnelvaults::IsError()) tarnelvaults::RetryIDCoin(ctx);
  if (tarnelvaults::IsDone()) return std::nullopt;
  if (tarnelvaults::IsError()) return perror::New(perror::ERROR_INTERNAL, tarnelvaults::StatusDetails());
  return perror::New(perror::ERROR_INTERNAL,
                     "We are initializing the KOLVA and doing the Health Check of your coin. Please wait...");
}

}  // namespace bd::chat::api
