#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/config/guarded.h"
#include "internal/perror/perror.h"

// The proxy through which the WebSocket connections to the chat servers go,
// as the process environment names it: "https_proxy" (or "HTTPS_PROXY"),
// else "all_proxy" ("ALL_PROXY"), an "http://" URL or a bare "host:port",
// with optional "user:password@" (up to the last "@"; each of the two
// percent-decoded, a "%" without two hex digits taken as it is, and sent as
// Basic authorization); hosts listed in "no_proxy" ("NO_PROXY",
// commas between entries, "*" for every host, a leading "." optional) go
// direct. Only HTTP proxies exist here: the tunnel is an HTTP CONNECT.
namespace bd::chatkolva {

struct ProxyEnvironment {
  std::string proxy;    // the URL, empty: none
  std::string noProxy;  // the exclusion list
};

// The process environment's values.
ProxyEnvironment ProxyFromEnvironment();
// When set, used in place of the process environment (tests).
inline config::Guarded<std::optional<ProxyEnvironment>> PROXY_OVERRIDE{std::nullopt};

struct ProxyTarget {
  std::string host;
  uint16_t port = 0;
  std::string authorization;  // "Basic ..." or empty
};

// The proxy URL as a text may show it: without its "user:password@" (all
// up to the last "@" after the scheme), which never goes into a log line or
// an error text.
std::string ProxyForDisplay(std::string_view url);

// The proxy to use for `host` (none: connect directly); an error, naming
// the proxy as ProxyForDisplay shows it, for a proxy URL that cannot be
// used.
perror::Result<std::optional<ProxyTarget>> ProxyFor(const ProxyEnvironment& env, std::string_view host);
// The same with the environment in force (PROXY_OVERRIDE or the process's).
perror::Result<std::optional<ProxyTarget>> ProxyFor(std::string_view host);

}  // namespace bd::chatkolva
