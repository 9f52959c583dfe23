#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// Opens a URL in the user's default browser, through xdg-open.
namespace bd::ui {

// Only an absolute http or https URL with a host and without blanks or
// control characters: xdg-open hands any other scheme (file:, the private
// scheme of some local program) to whatever the desktop associates with it,
// and a page must not be able to start that. A plain error with the rule's
// message, or nothing.
std::optional<perror::Error> CheckBrowserURL(std::string_view url);

// Starts "xdg-open" (found on PATH) with the URL as its only argument, never
// through a shell, and returns once it runs; a short thread waits for it and
// logs a failure it ends with. ERROR_INTERNAL when the URL is refused or
// xdg-open cannot be started. The program goes on either way.
perror::Result<> OpenBrowser(const logger::Context& ctx, const std::string& url);

// Starts "xdg-open" with `target` as its only argument, as OpenBrowser does,
// for a target its caller has checked.
perror::Result<> StartXdgOpen(const logger::Context& ctx, const std::string& target);

}  // namespace bd::ui
