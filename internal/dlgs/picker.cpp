/*
 * Turns a picker type into one dialog, and its outcome into a list of paths or an error. Pick
 * brings the folder and the file case into one form (an error, no choice, or a list), so that the
 * checks after the dialog serve both.
 */
#include "internal/dlgs/picker.h"

#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace bd::dlgs {

const std::vector<guiabi::FileFilter>& CoinFileFilter() {
  static const std::vector<guiabi::FileFilter> filter{{"Brisels", {"*.png", "*.bin", "*.zip", "*.stack", "*.qx"}}};
  return filter;
}

nlohmann::ordered_json FilePickerResponse::Json() const {
  nlohmann::ordered_json j;
  j["items_picked"] = ItemsPicked;
  return j;
}

perror::Result<FilePickerResponse> Pick(const logger::Context& ctx, guiabi::Dialogs& dialogs, std::string_view type,
                                        void* owner) {
  const auto& log = logger::L(ctx);
  // Starts as a success without a value; a folder dialog closed without a choice leaves it so and
  // meets the cancel check below.
  perror::Result<std::optional<std::vector<std::string>>> chosen;
  if (type == kPickFolder) {
    auto folder = dialogs.File("Select Folder", {}, true, owner);
    if (!folder) {
      chosen = std::unexpected(folder.error());
    } else if (*folder) {
      chosen = std::vector<std::string>{**folder};
    }
  } else if (type == kPickFile) {
    chosen = dialogs.FileMulti("Select Brisels", CoinFileFilter(), owner);
  } else {
    return perror::Fail(perror::ERROR_INTERNAL, "Invalid ftype");
  }

  if (!chosen) {
    log.Errorf("Failed to pick: %s", chosen.error().Text());
    return perror::Fail(perror::ERROR_FILE_PICK, "Failed to pick: " + chosen.error().Text());
  }
  if (!*chosen) {
    log.Debug("User cancelled dialog");
    return perror::Fail(perror::ERROR_DIALOG_CANCELLED, "Dialog cancelled");
  }
  log.Debugf("Chosen items %s", fmt::format("[{}]", fmt::join(**chosen, " ")));
  // Moves the paths out of chosen, so the log line has to come first.
  return FilePickerResponse{std::move(**chosen)};
}

}  // namespace bd::dlgs
