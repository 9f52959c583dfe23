#pragma once

#include <optional>

#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

namespace bd::chat::api {

// The AI routes need the identity coin's check to have ended well: nothing
// once it is "done". In "error" the check is tried again first (on the
// request's thread; a retry already running is waited for), and while it
// still fails the answer is 4100 with its details. Before the start-up
// check began or while it runs, 4100 "We are initializing the KOLVA and
// doing the Health Check of your coin. Please wait...".
std::optional<perror::Error> IdentityGate(const logger::Context& ctx);

}  // namespace bd::chat::api
