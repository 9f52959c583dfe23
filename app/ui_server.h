#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "internal/api/http.h"

// The user-interface file server: the interface folder (or the chat
// editions' one page) beside the executable, served with caching disabled
// on the loopback interface.
namespace bd::app {

// The conditional request headers that HHttpWrap removes, so that the file
// server never answers 304.
inline constexpr std::array<const char*, 6> etagHeaders{"ETag",     "If-Modified-Since", "If-Match",
                                                        "If-None-Match", "If-Range",          "If-Unmodified-Since"};

// The start of the Unix epoch in the local time zone, as
// "Thu, 01 Jan 1970 00:00:00 UTC"; computed once.
const std::string& epoch();

// "Cache-Control", "Pragma", "X-Accel-Expires" and "Expires" (= epoch()).
const std::vector<std::pair<std::string, std::string>>& noCacheHeaders();

// Removes the conditional headers that carry a value, sets the no-cache
// headers and hands the request on.
api::Handler HHttpWrap(api::Handler next);

// GET and HEAD of the files under root; a folder serves its "index.html".
// Nothing outside root is served.
api::Handler StaticFiles(std::filesystem::path root);

// 403 for a Host other than localhost or 127.0.0.1 with the port, so that a
// name rebound to this machine cannot read through the user's browser.
api::Handler LocalHostOnly(int port, api::Handler next);

// GET and HEAD of one page file, as "/" and "/index.html"; every other path
// is not found, so nothing else of its folder (the executable's) is served.
api::Handler OnePage(std::filesystem::path file);

// The handler of the file server: LocalHostOnly(HHttpWrap(StaticFiles)).
api::Handler UIHandler(std::filesystem::path root, int port);
// The same for a single page: LocalHostOnly(HHttpWrap(OnePage)).
api::Handler PageHandler(std::filesystem::path file, int port);

}  // namespace bd::app
