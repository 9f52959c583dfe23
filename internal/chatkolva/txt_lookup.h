#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "internal/perror/perror.h"

// DNS TXT look-ups of the seed hosts, through c-ares. A seed publishes one
// record per chat server, 25 in all, which is more than a 512-byte UDP
// answer holds: c-ares then asks again over TCP. Every look-up ends by its
// deadline, so a silent DNS server cannot hold the start-up.
namespace bd::chatkolva {

using Deadline = std::chrono::steady_clock::time_point;

// The TXT records of a host name, in the order of the answer; the strings of
// one record are joined. A failure (no such name, no answer by the deadline,
// a broken answer) is a plain error that says why.
using TxtLookup = std::function<perror::Result<std::vector<std::string>>(const std::string& name, Deadline deadline)>;

// Asks the DNS servers of the system's resolver configuration.
TxtLookup SystemTxtLookup();

// Asks the given DNS servers instead ("127.0.0.1:5353", several separated by
// commas), as tests do.
TxtLookup TxtLookupVia(std::string servers);

}  // namespace bd::chatkolva
