#pragma once

#include <memory>

#include "internal/perror/perror.h"
#include "internal/guiabi/guiabi.h"

// The window on Linux: a GTK top-level window holding a WebKitGTK web view.
namespace bd::ui {

// Makes the window, hidden until Run, on the GTK thread; the calling thread
// claims GTK when no thread has. Fails when GTK cannot open a display, runs
// on another thread, or the browser control cannot be made, and with the
// loader's error when the window module cannot be loaded. An empty
// data_dir gives a browser that keeps nothing on disk.
perror::Result<std::unique_ptr<guiabi::Window>> NewWebKitWindow(const guiabi::WindowOptions& options);

}  // namespace bd::ui
