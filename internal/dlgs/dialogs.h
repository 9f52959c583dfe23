#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/perror/perror.h"

// The system's own file and folder dialogs, shown for the web page, which
// cannot read the local file system by itself.
namespace bd::dlgs {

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

}  // namespace bd::dlgs
