#pragma once

#include <string>

#include "internal/api/http.h"
#include "internal/api/validation.h"

// The native pickers for the page, which cannot read the local file system.
namespace bd::api {

// GET /api/v1/filepicker?type=folder|file: shows the folder picker (the
// default) or the picker of coin files, owned by the program's window, and
// answers {"items_picked": [full paths]} once the user has chosen. Holds its
// connection's thread while the dialog is open.
void FilePickerReq(Writer& w, Request& r);

struct FilePickerRequest {
  std::string Type;

  Errors Validate() const;
};

}  // namespace bd::api
