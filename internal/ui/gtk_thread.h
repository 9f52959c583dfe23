#pragma once

#include <functional>

#include "internal/perror/perror.h"

// GTK is not thread-safe: every GTK call of the program runs on the one
// thread that initialised it, the GTK thread. In window mode that is the main
// thread, which claims GTK before the back end starts and then runs the
// window's message loop. Without a window (the cli mode, where the main
// thread serves the API) the first dialog starts a thread of its own that
// initialises GTK and runs its loop for the rest of the process. Both
// operations run in the window module (gui_loader.h) and fail with its error
// when it cannot be loaded.
namespace bd::ui {

// Makes the calling thread the GTK thread and initialises GTK on it. Fails
// when no display can be opened, or when another thread is the GTK thread
// already. Calling it again on the GTK thread succeeds at once.
perror::Result<> ClaimGtkThread();

// Runs fn on the GTK thread as soon as its loop is free; the caller does not
// wait. When no thread is the GTK thread yet, starts one first. Fails, and
// fn is dropped without running, when GTK cannot be initialised.
perror::Result<> RunOnGtkThread(std::function<void()> fn);

}  // namespace bd::ui
