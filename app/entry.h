#pragma once

// The program's start: the edition from the name it was started by, the
// command line, the root folder and its lock (before anything else touches
// the folder), logging and the template assets; then the back end (with
// `cli`) or the file server, the back end and the window.
namespace bd::app {

// Does not return while the program runs; the exit statuses are 0 after
// `version` and `help`, 1 after a start-up failure (a root folder that
// another process holds among them), 2 for a malformed command line.
int Main(int argc, char** argv);

}  // namespace bd::app
