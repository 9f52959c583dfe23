#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "internal/config/guarded.h"

// The version host: a plain-HTTP server whose root path "/" answers the
// latest version of the program as text.
namespace bd::api {

// Its address, "host" or "host:port". No public version host exists yet,
// so the default is a name under ".invalid", which is never looked up.
inline config::Guarded<std::string> VERSION_HOST{std::string("version.brisel.invalid")};

// How long the whole exchange with the version host may take.
inline constexpr std::chrono::milliseconds kVersionCheckLimit{3000};

// Why no version text came back: no answer at all, or an answer whose body
// could not be read.
struct FetchError {
  bool reading = false;
  std::string text;
};

// Asks host for "/" and returns the body (the status is not looked at).
// Bodies longer than a version line are refused as unreadable.
using VersionFetcher =
    std::function<std::expected<std::string, FetchError>(const std::string& host, std::chrono::milliseconds limit)>;

// The HTTP client: the exchange runs on a thread of its own and is given up
// once the limit has passed.
std::expected<std::string, FetchError> FetchVersionHTTP(const std::string& host, std::chrono::milliseconds limit);

// The fetcher the information route uses (FetchVersionHTTP unless a test
// installed another; null restores it).
void SetVersionFetcher(VersionFetcher fetcher);
VersionFetcher CurrentVersionFetcher();

}  // namespace bd::api
