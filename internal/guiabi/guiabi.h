#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/perror/perror.h"

// What crosses the boundary of the window module, libbrisel_gui.so beside
// the executable, which the program loads only when a window or a picker
// opens (internal/ui/gui_loader.h): GTK, WebKitGTK and what they pull in
// (some 40 MiB of mapped libraries) then stay out of a process that never
// shows one. The module (internal/gui) and the program's packages that use
// it (internal/ui, internal/dlgs) all include this header, and it includes
// none of theirs.
//
// The module has one entry point with C linkage, kEntryPoint, which takes
// what the module needs of the program and returns the table of operations
// the program calls. Both sides are built together from this header.
namespace bd::guiabi {

// The program's native window: a top-level window that hosts a browser
// control showing the interface page. Every operation but Dispatch runs on
// the window's thread (the GTK thread, see internal/ui/gtk_thread.h).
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

// The system's own file and folder dialogs, shown for the web page, which
// cannot read the local file system by itself.
//
// One entry of a dialog's type list: a display text and its file patterns
// ("*.png"), which match without regard to case.
struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;
};

// Both operations block until the user closes the dialog. The owner is the
// program's native window (core::wh), or null for a dialog of its own. A
// dialog closed without a choice gives nullopt; an error means that no
// dialog could be shown.
class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // With directory, a folder (filters unused); else one existing file.
  virtual perror::Result<std::optional<std::string>> File(const std::string& title,
                                                          const std::vector<FileFilter>& filters, bool directory,
                                                          void* owner) = 0;
  // Several existing files, as full paths in the order the dialog gives.
  virtual perror::Result<std::optional<std::vector<std::string>>> FileMulti(
      const std::string& title, const std::vector<FileFilter>& filters, void* owner) = 0;
};

// The module's file name, looked for in the executable's own folder only.
inline constexpr const char* kModuleFile = "libbrisel_gui.so";
inline constexpr const char* kEntryPoint = "brisel_gui_ops";

// Raised whenever the table or the types it passes change, so that a module
// left over from another build is refused instead of called.
inline constexpr uint32_t kAbiVersion = 2;

// The severity of a line the module asks the program to log.
enum class LogLevel { Warn, Error };

// What the program lends the module: the module keeps no logger of its own.
struct Host {
  void (*log)(LogLevel level, const std::string& line) = nullptr;
};

// The operations the module offers; see internal/ui/gtk_thread.h,
// internal/ui/alert.h, internal/ui/webkit_window.h and
// internal/dlgs/gtk_dialogs.h for what each one does.
struct Ops {
  uint32_t abi = 0;
  perror::Result<> (*claimGtkThread)() = nullptr;
  perror::Result<> (*runOnGtkThread)(std::function<void()> fn) = nullptr;
  void (*alert)(const std::string& title, const std::string& text) = nullptr;
  perror::Result<std::unique_ptr<Window>> (*newWindow)(const WindowOptions& options) = nullptr;
  Dialogs& (*dialogs)() = nullptr;
};

// The type of kEntryPoint. The host must outlive the process's use of the
// module; the table is the module's own and never freed.
using EntryPoint = const Ops* (*)(const Host* host);

}  // namespace bd::guiabi
