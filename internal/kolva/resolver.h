#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

struct addrinfo;

// Name resolution for the host names in a guardian's list. A guardian's
// list may name its servers by host name; the wallet stores and dials
// addresses, so each name is looked up once, at start-up, within a time
// limit that keeps a slow DNS server from holding start-up for good.
namespace bd::kolva {

using Deadline = std::chrono::steady_clock::time_point;

// Looks up a host name and returns one dialable address text, or none when
// the lookup fails, has no answer or does not finish before the deadline.
// Tests inject their own; the wallet uses SystemResolver().
using Resolver = std::function<std::optional<std::string>(const std::string& host, Deadline deadline)>;

// The operating system's resolver (getaddrinfo), bounded by the deadline.
Resolver SystemResolver();

// Runs a blocking lookup on a thread of its own and waits for it until the
// deadline. A lookup still running then is left to finish on its own (its
// answer is dropped): getaddrinfo cannot be cancelled, and its own retries
// end it in bounded time.
std::optional<std::string> LookupWithin(std::function<std::optional<std::string>()> lookup, Deadline deadline);

// The address of a getaddrinfo answer that the wallet dials: the first IPv4
// address when there is one, else the first IPv6 address in brackets
// ("[2001:db8::1]"), so that appending ":port" gives an address that can be
// split at its last colon. None when the answer holds neither.
std::optional<std::string> PickAddress(const addrinfo* answer);

}  // namespace bd::kolva
