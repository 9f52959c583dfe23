#pragma once

#include <string>

#include "internal/api/http.h"
#include "internal/api/validation.h"

// The routes that act on the program's window from the page. They answer in
// every mode; without a window (cli) the resize does nothing.
namespace bd::api {

// GET /api/v1/window/resize?w=&h=: the window takes that size (0 x 0 the
// default), answered "OK" at once.
void WindowResizeReq(Writer& w, Request& r);

// GET /api/v1/window?url=: the system browser opens the URL (http or https
// only), answered "OK" once the browser has been started.
void WindowReq(Writer& w, Request& r);

struct WindowRequest {
  std::string URL;

  Errors Validate() const;
};

}  // namespace bd::api
