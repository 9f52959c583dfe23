#include "app/entry.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "app/backend.h"
#include "app/http_server.h"
#include "app/kill_point.h"
#include "app/program.h"
#include "app/stop_signals.h"
#include "app/ui_server.h"
#include "app/window.h"
#include "internal/config/config.h"
#include "internal/core/core.h"
#include "internal/logger/logger.h"
#include "internal/ui/alert.h"
#include "internal/ui/gtk_thread.h"
#include "internal/ui/gui_loader.h"
#include "internal/ui/ui.h"

namespace bd::app {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Exit(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(status);
}

void Publish(const Flags& f) {
  config::CmdDebug.store(true);  // debug output is always on
  config::CmdCli.store(f.cli);
  config::CmdCliPort.set(f.cliport);
  config::CmdHelp.store(f.help);
  config::CmdUIPath.set(f.uipath);
  config::CmdVersion.store(f.version);
}

// ROOT_PATH: the home folder (or `home`) and the edition's root folder.
perror::Result<> FixRootPath(const Edition& e, const std::string& home) {
  if (e.IsChat) return config::SetExactRootPath(home, e.RootFolder);
  return config::SetRootPath(home);
}

// A second process on a root folder that another one holds ends here, before
// it has touched anything: one line on standard error (not in the log, which
// lies in that folder and is the other process's), and in window mode the
// same text in a message box when one can be shown.
[[noreturn]] void RefuseRootInUse(bool cli) {
  const std::string text = core::RootFolderInUseText(config::ROOT_PATH.get());
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  if (!cli && ui::Gui() && ui::ClaimGtkThread()) ui::Alert("Alert", text);
  Exit(1);
}

// The user-interface file server on a thread of its own (the folder, or the
// one page, `root`); returns the port.
int StartFileServer(const Edition& e, const fs::path& root) {
  const auto& log = logger::L({});
  const int port = e.UIPort();
  log.Debugf("WebServer Port %d", port);
  auto server = HttpServer::Listen(port, e.ServesOnePage() ? PageHandler(root, port) : UIHandler(root, port));
  if (!server) {
    log.Errorf("Failed to listen %d: %s", port, server.error().Text());
    core::ExitError(server.error());
  }
  std::thread([port, s = std::shared_ptr<HttpServer>(std::move(*server))] {
    s->Start();
    auto served = s->Wait();
    const perror::Error err = served ? perror::Plain("the server stopped") : served.error();
    logger::L({}).Errorf("Failed to serve %d: %s", port, err.Text());
    core::ExitError(err);
  }).detach();
  return port;
}

}  // namespace

int Main(int argc, char** argv) {
  auto exe = core::ExecutablePath();
  if (!exe) {
    std::fputs(("Failed to get exec path: " + exe.error().Text()).c_str(), stdout);
    Exit(1);
  }

  Program p;
  for (int i = 0; i < argc; ++i) p.args.emplace_back(argv[i]);
  const std::string program = p.args.empty() ? exe->string() : p.args[0];
  // The name it was started by chooses the edition, so a link named after
  // an edition selects it; the files beside it are found beside the real one.
  p.edition = ChooseEdition(fs::path(program).filename().string());
  ApplyEdition(p.edition);

  FlagParse parsed = ParseFlags(std::vector<std::string>(p.args.begin() + (p.args.empty() ? 0 : 1), p.args.end()));
  if (parsed.outcome == FlagParse::Outcome::Malformed) {
    std::cerr << parsed.complaint << "\n" << UsageText(program);
    Exit(2);
  }
  if (parsed.outcome == FlagParse::Outcome::AskedHelp) {
    std::cerr << UsageText(program);
    Exit(0);
  }
  p.flags = parsed.flags;
  Publish(p.flags);
  if (p.flags.version) {
    std::cout << Version() << "\n";
    Exit(0);
  }
  if (p.flags.help) {
    std::cerr << UsageText(program);
    Exit(0);
  }

  if (auto r = FixRootPath(p.edition, p.flags.home); !r) core::ExitError(r.error());
  auto locked = core::LockRootFolder();
  if (!locked) core::ExitError(locked.error());
  if (!*locked) RefuseRootInUse(p.flags.cli);
  if (auto r = core::CreateRootFolder(); !r) core::ExitError(r.error());
  if (auto r = logger::Init(config::ROOT_PATH.get(), true); !r) core::ExitError(r.error());
  const auto& log = logger::L({});
  log.Debug("Binary launched");
  StopOnSignals();
  InstallKillPoint();
  if (auto r = core::UpdateAssets(); !r) core::ExitError(r.error());

  if (!p.flags.cli) {
    // Without its module the window cannot be made: the program says so and
    // ends as when the browser control cannot be made.
    if (auto gui = ui::Gui(); !gui) {
      log.Errorf("UI: %s", gui.error().Text());
      ui::Alert(ui::kNoBrowserTitle, gui.error().Text());
      Exit(0);
    }
    // Without a display there is no window to show: the API alone, as with `cli`.
    if (auto shown = ui::ClaimGtkThread(); !shown) {
      log.Warnf("No window: %s; running as with -cli", shown.error().Text());
      p.flags.cli = true;
      config::CmdCli.store(true);
    }
  }
  if (p.flags.cli) DoBack(p);

  auto again = core::ExecutablePath();
  if (!again) {
    log.Errorf("Failed to get exec path: %s", again.error().Text());
    core::ExitError(again.error());
  }
  const fs::path files = again->parent_path() / p.edition.UIFiles;
  log.Debugf("WebServer Path %s", files.string());
  const int iport = StartFileServer(p.edition, files);
  std::thread([p] { DoBack(p); }).detach();
  DoUI("", p.edition.CType, iport);
}

}  // namespace bd::app
