#include "internal/ui/ui.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "internal/config/config.h"
#include "internal/core/core.h"
#include "internal/logger/logger.h"
#include "internal/ui/alert.h"
#include "internal/ui/browser_data.h"
#include "internal/ui/look.h"
#include "internal/ui/webkit_window.h"

namespace bd::ui {

namespace {

// The window, published once it is made; API threads read it in Resize.
std::atomic<std::shared_ptr<guiabi::Window>> w;

}  // namespace

UIHost SystemHost() { return UIHost{NewWebKitWindow, Alert}; }

int RunUI(const UIHost& host, const std::string& uipath, int ctype, int iport) {
  const auto& log = logger::L({});
  log.Debug("UI launched");
  auto made = host.create(guiabi::WindowOptions{1024, 798, true, BrowserDataDir()});
  if (!made) {
    log.Errorf("UI: the window cannot be made: %s", made.error().Text());
    host.alert(kNoBrowserTitle, kNoBrowserText);
    return 0;
  }
  std::shared_ptr<guiabi::Window> window = std::move(*made);
  w.store(window);
  log.Debug("UI Webview created");

  WindowLook look = LookFor(config::IS_CHAT, config::IS_FENWY_CHAT, ctype);
  window->SetTitle(look.title);
  window->SetSize(look.width, look.height);
  log.Debug("UI Ready to Navigate");

  window->Navigate(PageURL(uipath, iport, config::COIN_ID.load()));
  core::SetUIHandle(window->NativeHandle());
  log.Debug("UI Navigated");

  window->Run();
  log.Debug("Window closed");
  core::SetUIHandle(nullptr);
  w.store(nullptr);
  return 0;
}

void DoUI(const std::string& uipath, int ctype, int iport) {
  int status = RunUI(SystemHost(), uipath, ctype, iport);
  std::fflush(nullptr);
  // Other threads still serve the API and run tasks: no destructor of the
  // process may run under them.
  std::_Exit(status);
}

void Resize(int wd, int hd) {
  std::shared_ptr<guiabi::Window> window = w.load();
  if (!window) return;
  if (wd == 0 && hd == 0) {
    wd = mWd;
    hd = mHd;
  }
  const auto& log = logger::L({});
  log.Debugf("Resize to %d x %d", wd, hd);
  // Reads the window again on its own thread, where it is taken down.
  window->Dispatch([wd, hd] {
    if (auto current = w.load()) current->SetSize(wd, hd);
  });
  log.Debugf("Resize to %d x %d asked", wd, hd);
}

}  // namespace bd::ui
