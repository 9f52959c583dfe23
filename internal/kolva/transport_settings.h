#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "internal/config/guarded.h"

// Settings of the two transports to the coin servers that the configuration
// file does not carry.
namespace bd::kolva {

// HTTP mode: entry i is the host of server i, with an optional ":port" (443
// when none is given). An empty or missing entry leaves that server unasked.
std::vector<std::string> DefaultHttpHosts();
inline config::Guarded<std::vector<std::string>> HTTP_HOSTS{DefaultHttpHosts()};
// The host of server i in HTTP mode, or empty.
std::string HttpHost(int index);

// A PEM file of the certificate authorities that HTTPS trusts; empty: the
// platform's own trust store. Certificates are always verified.
inline config::Guarded<std::string> TRUST_STORE_FILE{std::string()};

// The send buffer of each TCP connection in bytes; 0 leaves the system's.
// Tests shrink it to show that a server that never reads cannot hold a
// request's write beyond its deadline.
inline std::atomic<int> TCP_SEND_BUFFER_BYTES{0};

}  // namespace bd::kolva
