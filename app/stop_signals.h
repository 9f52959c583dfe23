#pragma once

// SIGTERM, and SIGINT (Ctrl-C) unless the program was started with it
// ignored (a background command of a shell), stop the program: a thread of
// its own logs which signal stops it, writes out the log, and ends the
// process by that signal, so that its parent sees how it ended. The handlers
// are reset to the default in every program this one starts.
namespace bd::app {

void StopOnSignals();

}  // namespace bd::app
