#pragma once

#include <string>

#include "app/program.h"
#include "internal/perror/perror.h"

// The back end: everything behind the local API, brought up in order, and
// then the API itself.
namespace bd::app {

// Reads the configuration, creates the task registry, opens the wallet
// store, obtains the coin-server list (in the chat editions the chat
// servers' too, and starts the chat start-up thread) and runs the monitor's
// first pass, then starts the settling of flights left open (fix/
// open_flights.h; in the chat editions then the chat services' steps, see
// chat_startup.h), then serves the API. A failing step becomes the start-up error and the
// others still run; with `cli` a start-up error ends the program (status
// 1) before the monitor starts. Does not return while the API is served.
[[noreturn]] void DoBack(const Program& p);

// Builds the router and serves the API on 127.0.0.1; a failure to listen
// ends the program with ERROR_LISTEN.
[[noreturn]] void handleRequests(const Program& p);

// The API's port: `cliport` when given (a port number from 1 to 65535),
// else 9898 in the chat editions and 8000 plus the coin id in force.
perror::Result<int> ApiPort(const Edition& e, const std::string& cliport);

// The origin of the page that the window opens (the loopback file server
// of the edition), the only one allowed to call the API across origins.
std::string AllowedOrigin(const Edition& e);

}  // namespace bd::app
