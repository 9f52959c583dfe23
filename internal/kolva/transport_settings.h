#pragma once

#include <string>
#include <vector>

#include "internal/config/guarded.h"
#include "internal/netio/settings.h"

// Settings of the two transports to the coin servers that the configuration
// file does not carry.
namespace bd::kolva {

// HTTP mode: entry i is the host of server i, with an optional ":port" (443
// when none is given). An empty or missing entry leaves that server unasked.
std::vector<std::string> DefaultHttpHosts();
inline config::Guarded<std::vector<std::string>> HTTP_HOSTS{DefaultHttpHosts()};
// The host of server i in HTTP mode, or empty.
std::string HttpHost(int index);

// The trust store of HTTPS and the send buffer of TCP are the program's
// settings of every connection.
using netio::TCP_SEND_BUFFER_BYTES;
using netio::TRUST_STORE_FILE;

}  // namespace bd::kolva
