#pragma once

#include <functional>
#include <memory>
#include <string>

#include "internal/guiabi/guiabi.h"
#include "internal/perror/perror.h"

// The window mode of the program: the interface page in the native window,
// whose message loop the main thread runs until the user closes it.
namespace bd::ui {

// The title and text of the message shown when the browser control cannot
// be started; the program then ends with status 0.
inline constexpr const char* kNoBrowserTitle = "Alert";
inline constexpr const char* kNoBrowserText = "can't load webview2,please install webveiw2 runtime";

// Makes the program's window (the window module's, or a test's own).
using WindowFactory = std::function<perror::Result<std::unique_ptr<guiabi::Window>>(const guiabi::WindowOptions&)>;

// What the window mode takes from the platform; tests give their own.
struct UIHost {
  WindowFactory create;
  std::function<void(const std::string& title, const std::string& text)> alert;
};
// The WebKitGTK window and the GTK message box.
UIHost SystemHost();

// Makes the window (1024 x 798 with developer tools), gives it the
// edition's title and size, opens the interface page (see PageURL),
// publishes it to Resize and to the dialogs' owner (core::wh), and runs its
// loop. Returns the status the process ends with: 0 when the user closed the
// window, and 0 after the message box when it could not be made.
int RunUI(const UIHost& host, const std::string& uipath, int ctype, int iport);

// RunUI with the system host on the main thread, then ends the process at
// once with its status: running tasks and servers are not waited for.
[[noreturn]] void DoUI(const std::string& uipath, int ctype, int iport);

// From any thread: asks the window to take that size, and returns without
// waiting; 0 x 0 is the default 556 x 900. Does nothing while there is no
// window (not yet, or in cli mode).
void Resize(int wd, int hd);

}  // namespace bd::ui
