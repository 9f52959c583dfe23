#include "internal/gui/alert.h"
#include "internal/gui/file_chooser.h"
#include "internal/gui/gtk_thread.h"
#include "internal/gui/host_log.h"
#include "internal/gui/ops.h"
#include "internal/gui/webkit_window.h"

namespace bd::gui {

namespace {

const Host* host_ = nullptr;  // set once, before any other operation runs

const Ops kOps{kAbiVersion, ClaimGtkThread, RunOnGtkThread, Alert, NewWebKitWindow, FileChoosers};

}  // namespace

void UseHost(const Host* host) { host_ = host; }

void Log(LogLevel level, const std::string& line) {
  if (host_ != nullptr && host_->log != nullptr) host_->log(level, line);
}

}  // namespace bd::gui

extern "C" __attribute__((visibility("default"))) const bd::gui::Ops* brisel_gui_ops(const bd::gui::Host* host) {
  bd::gui::UseHost(host);
  return &bd::gui::kOps;
}
