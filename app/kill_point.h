#pragma once

// For the crash tests of the program's own suite, and built into test
// builds only (BD_KILL_POINTS): with the environment variable
// BD_KILL_POINT set to "<operation>:<path text>[:<n>]", the program kills
// itself (SIGKILL, as a crash or a power cut stops it) just before the n-th
// (default first) file operation of that kind (the names of files::OpName:
// "create", "rename", "remove", "sync", ...) on a path that holds the text.
// Set to "send:<command code>[:<n>]", it kills the program just after the
// n-th request of that command (by its decimal code) has been written to
// its server over TCP, before any answer to it is read: ":25" once a
// request has reached each of the 25 servers. Elsewhere it does nothing.
namespace bd::app {

void InstallKillPoint();

}  // namespace bd::app
