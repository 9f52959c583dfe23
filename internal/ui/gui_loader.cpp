/*
 * Finds the window module beside the executable, opens it and exchanges tables with it: the module
 * gets kHost for logging and hands back its Ops. Gui() runs GuiModulePath and LoadGui once and
 * keeps the outcome for the process.
 */
#include "internal/ui/gui_loader.h"

#include <dlfcn.h>

#include <string>

#include "internal/core/core.h"
#include "internal/logger/logger.h"

namespace bd::ui {

namespace {

void HostLog(guiabi::LogLevel level, const std::string& line) {
  const auto& log = logger::L({});
  if (level == guiabi::LogLevel::Warn) {
    log.Warnf("%s", line);
  } else {
    log.Errorf("%s", line);
  }
}

const guiabi::Host kHost{HostLog};

// The version is compared first, so the entries of a table with another layout are not read.
bool Complete(const guiabi::Ops& ops) {
  return ops.abi == guiabi::kAbiVersion && ops.claimGtkThread && ops.runOnGtkThread && ops.alert && ops.newWindow &&
         ops.dialogs;
}

}  // namespace

perror::Result<std::filesystem::path> GuiModulePath() {
  auto exe = core::ExecutablePath();
  if (!exe) return perror::FailPlain("the window module cannot be found: " + exe.error().Text());
  return exe->parent_path() / guiabi::kModuleFile;
}

perror::Result<const guiabi::Ops*> LoadGui(const std::filesystem::path& module) {
  const std::string name = module.string();
  const std::string refused = "the window module " + name + " cannot be loaded: ";
  // A path with a slash is opened as it is, never searched for.
  if (!module.is_absolute()) return perror::FailPlain(refused + "not an absolute path");
  // Clears an older error, so that the text read below belongs to this dlopen.
  dlerror();
  // RTLD_NOW resolves the module's undefined symbols here, so a missing function fails the load
  // instead of a later call.
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return perror::FailPlain(refused + (why != nullptr ? why : "unknown error"));
  }
  auto entry = reinterpret_cast<guiabi::EntryPoint>(dlsym(handle, guiabi::kEntryPoint));
  const guiabi::Ops* ops = entry != nullptr ? entry(&kHost) : nullptr;
  if (ops == nullptr || !Complete(*ops)) {
    dlclose(handle);
    return perror::FailPlain(refused + (entry == nullptr ? "no entry point" : "made by another build"));
  }
  return ops;
}

perror::Result<const guiabi::Ops*> Gui() {
  // Threads that arrive during the first load wait here until it finishes.
  static const perror::Result<const guiabi::Ops*> loaded = []() -> perror::Result<const guiabi::Ops*> {
    auto module = GuiModulePath();
    if (!module) return std::unexpected(module.error());
    return LoadGui(*module);
  }();
  return loaded;
}

}  // namespace bd::ui
