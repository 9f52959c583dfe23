/*
 * Builds the chain of checks that an API request passes before a route's handler runs, and the
 * fallback answers. ApiHandler nests the layers: setContext looks up the route for the log,
 * refuseForeign turns away unwanted requests, allowCORS adds the answer's headers, and the router
 * runs last. A layer that answers by itself returns without calling next, so nothing further in
 * sees the request. The closures keep a reference to the router, which must outlive the handler.
 */
#include "app/middleware.h"

#include <algorithm>
#include <cctype>

#include "internal/api/envelope.h"
#include "internal/logger/logger.h"

namespace bd::app {

namespace {

// The lambda takes unsigned char because tolower is undefined for negative char values, which
// bytes above 127 can be.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string Trim(const std::string& s) {
  // A string of blanks only has no first character to keep and gives "", which also keeps npos out
  // of the arithmetic below.
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The media type of a Content-Type value, without its parameters.
std::string MediaType(const std::string& contentType) {
  // Without a ";" find gives npos and substr takes the whole value. "Application/JSON;
  // charset=utf-8" becomes "application/json".
  return Lower(Trim(contentType.substr(0, contentType.find(';'))));
}

// Refusals happen outside allowCORS, so the JSON Content-Type has to be set here.
void Refuse(api::Writer& w, const api::Request& r, int status, perror::Error err) {
  logger::L(r.ctx).Warnf("Refused %s %s: %s", r.method, LoggedURL(r), err.Text());
  w.status = status;
  w.SetHeader("Content-Type", "application/json");
  api::ErrorResponse(r.ctx, w, err);
}

}  // namespace

bool IsLocalHost(const std::string& host, int port) {
  const std::string h = Lower(host);
  const std::string p = std::to_string(port);
  const size_t colon = h.rfind(':');
  // The port is compared as text and must be present: with port 8080, "localhost" and
  // "localhost:08080" both fail.
  if (colon == std::string::npos || h.compare(colon + 1, std::string::npos, p) != 0) return false;
  const std::string name = h.substr(0, colon);
  return name == "localhost" || name == "127.0.0.1";
}

std::string LoggedURL(const api::Request& r) {
  const size_t q = r.target.find('?');
  return RedactTarget(r.path) + (q == std::string::npos ? "" : r.target.substr(q));
}

api::Handler setContext(const Router& router, api::Handler next) {
  return [&router, next = std::move(next)](api::Writer& w, api::Request& r) {
    // This lookup serves the log only; Router::Serve does its own later and fills r.vars.
    RouteMatch m = router.Find(r.method, r.path);
    if (m.route) {
      const std::string prefix = m.route->name.empty() ? r.target : m.route->name;
      r.ctx = logger::SetContext(r.ctx, prefix);
    }
    next(w, r);
  };
}

api::Handler refuseForeign(ApiGuard guard, api::Handler next) {
  return [guard = std::move(guard), next = std::move(next)](api::Writer& w, api::Request& r) {
    if (!IsLocalHost(r.Header("Host"), guard.port)) {
      Refuse(w, r, 403, perror::New(perror::ERROR_INVALID_OPERATION, "Forbidden: the Host is not this server"));
      return;
    }
    const std::string origin = r.Header("Origin");
    // A missing Origin passes, since programs other than browsers and plain same-origin GETs send
    // none. With an empty allowedOrigin, any Origin sent is refused.
    if (!origin.empty() && origin != guard.allowedOrigin) {
      Refuse(w, r, 403, perror::New(perror::ERROR_INVALID_OPERATION, "Forbidden: other web pages may not call the wallet"));
      return;
    }
    // Catches cross-site requests that carry no Origin, such as a page loading an image from this
    // address.
    if (Lower(r.Header("Sec-Fetch-Site")) == "cross-site") {
      Refuse(w, r, 403, perror::New(perror::ERROR_INVALID_OPERATION, "Forbidden: cross-site requests are refused"));
      return;
    }
    // A web form cannot send application/json, and a script on another origin needs a preflight
    // for it. Requests without a body need no Content-Type.
    if (!r.body.empty() && MediaType(r.Header("Content-Type")) != "application/json") {
      Refuse(w, r, 415,
             perror::New(perror::ERROR_DECODE_INPUT_JSON,
                         "Failed to parse Input JSON: the body's Content-Type must be application/json"));
      return;
    }
    next(w, r);
  };
}

api::Handler allowCORS(std::string allowedOrigin, api::Handler next) {
  return [allowed = std::move(allowedOrigin), next = std::move(next)](api::Writer& w, api::Request& r) {
    const std::string origin = r.Header("Origin");
    // The empty test matters when allowed is "": a request without Origin would otherwise compare
    // equal.
    if (!origin.empty() && origin == allowed) {
      w.SetHeader("Access-Control-Allow-Origin", origin);
      // An OPTIONS request without Access-Control-Request-Method is no preflight and goes on to
      // the router.
      if (r.method == "OPTIONS" && !r.Header("Access-Control-Request-Method").empty()) {
        preflightHandler(w, r);
        return;
      }
    }
    logger::L(r.ctx).Debugf("API Request %s %s", r.method, LoggedURL(r));
    w.SetHeader("Content-Type", "application/json");
    next(w, r);
  };
}

void preflightHandler(api::Writer& w, api::Request&) {
  w.SetHeader("Access-Control-Allow-Headers", "Content-Type,Accept");
  w.SetHeader("Access-Control-Allow-Methods", "GET,HEAD,POST,PUT,DELETE,PATCH");
  w.status = 200;
  w.body.clear();
}

void defReqOptions(api::Writer& w, api::Request& r) {
  w.SetHeader("Access-Control-Allow-Origin", "*");
  w.SetHeader("Access-Control-Allow-Headers", "Content-Type");
  api::SuccessResponse(r.ctx, w);
}

void defReq(api::Writer& w, api::Request& r) {
  w.SetHeader("Access-Control-Allow-Origin", "*");
  w.SetHeader("Access-Control-Allow-Headers", "Content-Type");
  logger::L(r.ctx).Debugf("Invalid URL requested %s", LoggedURL(r));
  api::ErrorResponse(r.ctx, w, perror::New(perror::ERROR_SERVICE_NOT_FOUND, "Service Not Found. Invalid URL"));
}

api::Handler ApiHandler(const Router& router, const ApiGuard& guard) {
  auto routed = [&router](api::Writer& w, api::Request& r) { router.Serve(w, r); };
  // setContext must stay outermost, so that the warnings of refuseForeign are logged with the
  // request's own id.
  return setContext(router, refuseForeign(guard, allowCORS(guard.allowedOrigin, routed)));
}

}  // namespace bd::app
