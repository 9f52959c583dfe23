/*
 * Forwards file and folder dialogs to the window module. SystemDialogs hands out one shared
 * object, whose two methods ask ui::Gui() for the module and pass their arguments on unchanged; an
 * error from the loader is returned in place of a choice.
 */
#include "internal/dlgs/gtk_dialogs.h"

#include "internal/ui/gui_loader.h"

namespace bd::dlgs {

namespace {

// The window module's choosers, loaded at the first dialog; without the
// module every dialog fails with the module's error.
class ModuleDialogs final : public guiabi::Dialogs {
 public:
  perror::Result<std::optional<std::string>> File(const std::string& title,
                                                  const std::vector<guiabi::FileFilter>& filters, bool directory,
                                                  void* owner) override {
    auto gui = ui::Gui();
    if (!gui) return std::unexpected(gui.error());
    return (*gui)->dialogs().File(title, filters, directory, owner);
  }

  perror::Result<std::optional<std::vector<std::string>>> FileMulti(const std::string& title,
                                                                    const std::vector<guiabi::FileFilter>& filters,
                                                                    void* owner) override {
    auto gui = ui::Gui();
    if (!gui) return std::unexpected(gui.error());
    return (*gui)->dialogs().FileMulti(title, filters, owner);
  }
};

}  // namespace

guiabi::Dialogs& SystemDialogs() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for callers.
  static ModuleDialogs dialogs;
  return dialogs;
}

}  // namespace bd::dlgs
