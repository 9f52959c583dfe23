#pragma once

#include <optional>

#include "internal/perror/perror.h"

namespace bd::chat::api {

// The AI routes need the identity coin's start-up check to have ended
// well: nothing once it is "done"; 4100 with the check's details once it
// ended in "error"; before it began or while it runs, 4100 "We are
// initializing the KOLVA and doing the Health Check of your coin. Please
// wait...".
std::optional<perror::Error> IdentityGate();

}  // namespace bd::chat::api
