#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/guiabi/guiabi.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// The picker that GET "/api/v1/filepicker" shows: a folder, or coin files.
namespace bd::dlgs {

inline constexpr std::string_view kPickFolder = "folder";
inline constexpr std::string_view kPickFile = "file";

// The coin files the picker offers.
const std::vector<guiabi::FileFilter>& CoinFileFilter();

struct FilePickerResponse {
  std::vector<std::string> ItemsPicked;

  // {"items_picked": [...]}
  nlohmann::ordered_json Json() const;
};

// Shows the picker of `type`, owned by `owner`, and waits for the user:
// "folder" gives the one folder chosen ("Select Folder"), "file" the coin files
// chosen ("Select Brisels"). ERROR_INTERNAL "Invalid ftype" for any other type,
// ERROR_FILE_PICK "Failed to pick: " and the reason when no dialog can be
// shown, ERROR_DIALOG_CANCELLED "Dialog cancelled" when the user chose nothing.
perror::Result<FilePickerResponse> Pick(const logger::Context& ctx, guiabi::Dialogs& dialogs, std::string_view type,
                                        void* owner);

}  // namespace bd::dlgs
