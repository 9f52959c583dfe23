#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "internal/dlgs/dialogs.h"
#include "internal/perror/perror.h"
#include "internal/ui/window.h"

// The window and the native pickers live in a module of their own,
// libbrisel_gui.so beside the executable, which the program loads only when
// a window or a picker opens: GTK, WebKitGTK and what they pull in (some 40
// MiB of mapped libraries) then stay out of a process that never shows one.
// The module has one entry point with C linkage, kEntryPoint, which takes
// what the module needs of the program and returns the table of operations
// the program calls. Both sides are built together from this header.
namespace bd::gui {

// The module's file name, looked for in the executable's own folder only.
inline constexpr const char* kModuleFile = "libbrisel_gui.so";
inline constexpr const char* kEntryPoint = "brisel_gui_ops";

// Raised whenever the table or the types it passes change, so that a module
// left over from another build is refused instead of called.
inline constexpr uint32_t kAbiVersion = 1;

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
  perror::Result<std::unique_ptr<ui::Window>> (*newWindow)(const ui::WindowOptions& options) = nullptr;
  dlgs::Dialogs& (*dialogs)() = nullptr;
};

// The type of kEntryPoint. The host must outlive the process's use of the
// module; the table is the module's own and never freed.
using EntryPoint = const Ops* (*)(const Host* host);

}  // namespace bd::gui
