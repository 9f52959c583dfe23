#pragma once

#include <atomic>
#include <string>

#include "internal/config/guarded.h"

// Settings of every network connection of the program that the
// configuration file does not carry.
namespace bd::netio {

// A PEM file of the certificate authorities that TLS trusts (HTTPS to the
// coin servers and the guardians, WebSocket to the chat servers); empty: the
// platform's own trust store. Certificates are always verified.
inline config::Guarded<std::string> TRUST_STORE_FILE{std::string()};

// The send buffer of each TCP connection in bytes; 0 leaves the system's.
// Tests shrink it to show that a server that never reads cannot hold a
// request's write beyond its deadline.
inline std::atomic<int> TCP_SEND_BUFFER_BYTES{0};

}  // namespace bd::netio
