#pragma once

#include <optional>

#include "internal/api/http.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

namespace bd::chat::api {

// The text of the answer of a chat route that needs the chat servers or the
// identity coin, in a coin edition.
inline constexpr const char* kChatEditionsOnlyText =
    "The chat servers are not available: a coin edition neither looks for the chat servers nor holds an identity "
    "coin; this route answers in the chat editions (pelko_anonymous, fenwy_chat)";

// The routes that reach the chat servers or need the identity coin work in
// the chat editions only. In a coin edition `handler` is never called: the
// route answers 4167 kChatEditionsOnlyText at once, whatever the request,
// rather than a missing file or a check that never begins.
bd::api::Handler ChatEditionsOnly(bd::api::Handler handler);

// The AI routes need the identity coin's check to have ended well: nothing
// once it is "done". In "error" the check is tried again first (on the
// request's thread; a retry already running is waited for), and while it
// still fails the answer is 4100 with its details. Before the start-up
// check began or while it runs, 4100 "We are initializing the KOLVA and
// doing the Health Check of your coin. Please wait...".
std::optional<perror::Error> IdentityGate(const logger::Context& ctx);

}  // namespace bd::chat::api
