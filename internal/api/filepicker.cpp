/*
 * Opens a native file or folder dialog and answers with what was picked. The wanted type is read
 * from the query and validated before the dialog opens, so a bad type shows nothing on screen.
 */
#include "internal/api/filepicker.h"

#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/api/envelope.h"
#include "internal/api/task_route.h"
#include "internal/core/core.h"
#include "internal/dlgs/gtk_dialogs.h"
#include "internal/dlgs/picker.h"

namespace bd::api {

Errors FilePickerRequest::Validate() const {
  Errors errs;
  Check(errs, "type", Type, {In<std::string>({std::string(dlgs::kPickFile), std::string(dlgs::kPickFolder)})});
  return errs;
}

void FilePickerReq(Writer& w, Request& r) {
  const auto& log = logger::L(r.ctx);
  log.Debug("File picker");
  std::vector<std::string> types;
  // All values are gathered for the log, but only the first one decides.
  for (auto [it, end] = r.query.equal_range("type"); it != end; ++it) types.push_back(it->second);
  log.Debugf("query rftype %s", fmt::format("[{}]", fmt::join(types, " ")));

  std::string type(dlgs::kPickFolder);
  if (!types.empty()) {
    FilePickerRequest req{types.front()};
    // Coded as every other coin route's refusal, rather than the bare
    // object of the failing keys.
    if (auto errs = req.Validate(); !errs.empty()) {
      ErrorResponse(r.ctx, w, ValidationError(errs));
      return;
    }
    type = req.Type;
  }
  // Read once, so the log and the dialog use the same window handle even if it changes meanwhile.
  void* owner = core::wh.load();
  log.Debugf("Picking type %s", type);
  log.Debugf("ui handle  %p", owner);

  auto picked = dlgs::Pick(r.ctx, dlgs::SystemDialogs(), type, owner);
  if (!picked) {
    ErrorResponse(r.ctx, w, picked.error());
    return;
  }
  SuccessResponse(r.ctx, w, picked->Json());
}

}  // namespace bd::api
