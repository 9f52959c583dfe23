/*
 * Handles two GET requests, one to resize the window and one to open a URL in the system browser.
 * Each handler checks its query before it acts, and the first failure is answered with its error
 * and ends the request, so one reply is sent per path.
 */
#include "internal/api/window.h"

#include "internal/api/envelope.h"
#include "internal/api/task_route.h"
#include "internal/ui/browser.h"
#include "internal/ui/resize_request.h"
#include "internal/ui/ui.h"

namespace bd::api {

Errors WindowRequest::Validate() const {
  Errors errs;
  Check(errs, "url", URL, {Required(), api::URL(), By(ui::CheckBrowserURL)});
  return errs;
}

void WindowResizeReq(Writer& w, Request& r) {
  const auto& log = logger::L(r.ctx);
  log.Debug("Window");
  auto size = ui::ReadResizeRequest(r.query);
  if (!size) {
    ErrorResponse(r.ctx, w, size.error());
    return;
  }
  log.Debugf("Window Size %d:%d ", size->width, size->height);
  ui::Resize(size->width, size->height);
  SuccessResponse(r.ctx, w, nlohmann::ordered_json("OK"));
}

void WindowReq(Writer& w, Request& r) {
  const auto& log = logger::L(r.ctx);
  log.Debug("Window");
  // Only a missing key is caught here; an empty value, as in "?url=", passes on to Validate.
  if (!r.query.contains("url")) {
    ErrorResponse(r.ctx, w, perror::New(perror::ERROR_VALIDATE, "URL must be defined"));
    return;
  }
  // Dereferencing the iterator relies on the contains check above: without the key, lower_bound
  // could return end() or a different parameter.
  WindowRequest req{r.query.lower_bound("url")->second};
  if (auto errs = req.Validate(); !errs.empty()) {
    ErrorResponse(r.ctx, w, ValidationError(errs));
    return;
  }
  log.Debugf("Window Open %s ", req.URL);
  // Started here, so that a browser that cannot start is answered as the
  // failure it is; a short thread of the opener waits for it.
  if (auto opened = ui::OpenBrowser(r.ctx, req.URL); !opened) {
    ErrorResponse(r.ctx, w, opened.error());
    return;
  }
  SuccessResponse(r.ctx, w, nlohmann::ordered_json("OK"));
}

}  // namespace bd::api
