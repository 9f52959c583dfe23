#pragma once

#include <filesystem>

#include "internal/guiabi/guiabi.h"
#include "internal/perror/perror.h"

// Loads the window module (see internal/guiabi/guiabi.h) when the program first
// needs a window, a message box or a picker.
namespace bd::ui {

// The module beside the executable: the folder of /proc/self/exe, never the
// working folder, a search path or the environment, so that nothing but the
// installation itself can put code into the program.
perror::Result<std::filesystem::path> GuiModulePath();

// Loads the module at that path and asks it for its table. A plain error,
// naming the path, when the file cannot be loaded, has no entry point or is
// of another build. A loaded module is never unloaded (GTK cannot be shut
// down); a refused one is.
perror::Result<const guiabi::Ops*> LoadGui(const std::filesystem::path& module);

// The module beside the executable, loaded at the first call from any
// thread; every later call gives the same answer, an error too.
perror::Result<const guiabi::Ops*> Gui();

}  // namespace bd::ui
