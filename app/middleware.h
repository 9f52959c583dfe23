#pragma once

#include <string>

#include "app/router.h"
#include "internal/api/http.h"

// The middlewares of the local API, outermost first: setContext gives the
// request its logger, refuseForeign keeps other web sites in the user's
// browser away from the wallet, allowCORS lets the window's page in and
// marks every answer as JSON.
namespace bd::app {

struct ApiGuard {
  // The port the API listens on: a Host header must name it.
  int port = 0;
  // The origin of the page that the window opens ("" when no page may call
  // across origins).
  std::string allowedOrigin;
};

// A request of a known route gets a context whose logger shows the request
// id: the route's name (the request's target for a route without one), "-"
// and 12 hex digits. Other requests pass unchanged.
api::Handler setContext(const Router& router, api::Handler next);

// HTTP 403 and the error envelope for a Host other than localhost or
// 127.0.0.1 with the API's port, an Origin other than the window's page, or
// "Sec-Fetch-Site: cross-site"; HTTP 415 for a body that is not
// "application/json".
api::Handler refuseForeign(ApiGuard guard, api::Handler next);

// The window's origin is echoed in "Access-Control-Allow-Origin"; its
// preflights are answered here; everything else is logged, marked as JSON
// and handed on.
api::Handler allowCORS(std::string allowedOrigin, api::Handler next);

// The answer to a cross-origin preflight: the allowed headers and methods,
// status 200, an empty body.
void preflightHandler(api::Writer& w, api::Request& r);
// "/" with any method: the empty success envelope.
void defReqOptions(api::Writer& w, api::Request& r);
// A path that no route has: ERROR_SERVICE_NOT_FOUND "Service Not Found. Invalid
// URL".
void defReq(api::Writer& w, api::Request& r);

// setContext(refuseForeign(allowCORS(router))).
api::Handler ApiHandler(const Router& router, const ApiGuard& guard);

// True for "localhost:<port>" and "127.0.0.1:<port>" (the name in any case).
bool IsLocalHost(const std::string& host, int port);

// The path and query of a request as the log shows them (codes redacted).
std::string LoggedURL(const api::Request& r);

}  // namespace bd::app
