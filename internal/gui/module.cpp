/*
 * Gives the program its way into the module: brisel_gui_ops stores the host that Log writes
 * through and returns the table of operations.
 */
#include "internal/gui/alert.h"
#include "internal/gui/file_chooser.h"
#include "internal/gui/gtk_thread.h"
#include "internal/gui/host_log.h"
#include "internal/guiabi/guiabi.h"
#include "internal/gui/webkit_window.h"

namespace bd::gui {

namespace {

const guiabi::Host* host_ = nullptr;  // set once, before any other operation runs

// Filled by position, so the order must match the fields of guiabi::Ops.
const guiabi::Ops kOps{guiabi::kAbiVersion, ClaimGtkThread, RunOnGtkThread, Alert, NewWebKitWindow, FileChoosers};

}  // namespace

void UseHost(const guiabi::Host* host) { host_ = host; }

void Log(guiabi::LogLevel level, const std::string& line) {
  // Without a host or its log function the line is dropped.
  if (host_ != nullptr && host_->log != nullptr) host_->log(level, line);
}

}  // namespace bd::gui

extern "C" __attribute__((visibility("default"))) const bd::guiabi::Ops* brisel_gui_ops(const bd::guiabi::Host* host) {
  bd::gui::UseHost(host);
  return &bd::gui::kOps;
}
