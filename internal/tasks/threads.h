#pragma once

#include <functional>

// The threads of the tasks (their bodies and their watchers). They are not
// detached: each is joined once its function has returned, so that WaitIdle
// (tasks.h) knows that none of them still runs, not even the destructors of
// what it held.
namespace bd::tasks {

// Runs `fn` on a thread of its own and returns at once; joins the threads
// that have ended since. Throws std::system_error when no thread can be
// started, as std::thread does.
void StartThread(std::function<void()> fn);

}  // namespace bd::tasks
