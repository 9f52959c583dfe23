#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "internal/perror/perror.h"

// The program's native window: a top-level window that hosts a browser
// control showing the interface page. Every operation but Dispatch runs on
// the window's thread (the GTK thread, see gtk_thread.h).
namespace bd::ui {

struct WindowOptions {
  int width = 1024;
  int height = 798;
  // The browser's developer tools (the inspector) can be opened.
  bool devtools = true;
  // Where the browser keeps cookies, local storage and its cache.
  std::filesystem::path data_dir;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual void SetTitle(const std::string& title) = 0;
  // A resizable window of that size, centred on the screen.
  virtual void SetSize(int width, int height) = 0;
  // The browser control loads the page.
  virtual void Navigate(const std::string& url) = 0;
  // The native top-level window, the owner of the dialogs; valid for the
  // life of this object.
  virtual void* NativeHandle() const = 0;
  // Shows the window and runs the message loop until the user closes it
  // (closing destroys it). Returns at once when it has been closed already.
  virtual void Run() = 0;
  // From any thread: runs fn on the window's thread soon after; the caller
  // does not wait. A function that has not run when the window goes away is
  // dropped.
  virtual void Dispatch(std::function<void()> fn) = 0;
};

using WindowFactory = std::function<perror::Result<std::unique_ptr<Window>>(const WindowOptions&)>;

}  // namespace bd::ui
