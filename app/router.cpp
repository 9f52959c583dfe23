/*
 * Matches requests to handlers by comparing path segments, and holds the path helpers that the log
 * and the page server also use. Handle splits each pattern once, when the route is added; Serve
 * first insists on a clean path, then lets Find split the request's path and compare it with the
 * routes in turn. Find hands out pointers into the route list, so all routes must be added before
 * requests are served.
 */
#include "app/router.h"

#include <algorithm>
#include <cctype>

#include "internal/api/envelope.h"

namespace bd::app {

namespace {

// The segments after the leading "/", empty ones kept: "/" is {""}.
std::vector<std::string> Split(const std::string& path) {
  // Keeping empty segments makes a trailing "/" count: "/a/b" gives {"a","b"}, "/a/b/" gives
  // {"a","b",""}.
  std::vector<std::string> out;
  size_t start = path.empty() || path[0] != '/' ? 0 : 1;
  while (true) {
    const size_t slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) return out;
    start = slash + 1;
  }
}

// The size test leaves "{}" a literal segment, as it has no name to store a value under.
bool IsVariable(const std::string& seg) { return seg.size() > 2 && seg.front() == '{' && seg.back() == '}'; }

bool MatchPath(const Route& route, const std::vector<std::string>& segs, std::map<std::string, std::string>& vars) {
  if (route.segments.size() != segs.size()) return false;
  // Values gather in a map of their own, so vars stays untouched when a later segment fails to
  // match.
  std::map<std::string, std::string> found;
  for (size_t i = 0; i < segs.size(); ++i) {
    const std::string& p = route.segments[i];
    if (IsVariable(p)) {
      if (segs[i].empty()) return false;
      // Cuts off both braces: "{code}" has 6 characters, and substr(1, 4) gives "code".
      found[p.substr(1, p.size() - 2)] = segs[i];
    } else if (p != segs[i]) {
      return false;
    }
  }
  vars = std::move(found);
  return true;
}

// Percent-encodes what may not stand in a path as it is.
std::string EscapePath(const std::string& path) {
  // A "?" or "%" in the path is encoded too, so a client cannot take it for the start of a query
  // or an escape. A space, 0x20, becomes "%20" from its high and low four bits.
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string RawQuery(const std::string& target) {
  const size_t q = target.find('?');
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}

}  // namespace

void Router::Handle(std::string method, std::string pattern, std::string name, api::Handler handler) {
  Route r{std::move(method), std::move(pattern), std::move(name), std::move(handler), {}};
  // Splits r.pattern, because the parameter was moved from on the line above.
  r.segments = Split(r.pattern);
  routes_.push_back(std::move(r));
}

RouteMatch Router::Find(const std::string& method, const std::string& path) const {
  RouteMatch m;
  const auto segs = Split(path);
  for (const auto& route : routes_) {
    std::map<std::string, std::string> vars;
    if (!MatchPath(route, segs, vars)) continue;
    // The search goes on after a path match with the wrong method, since another route may have
    // the same path with the right one. If none does, route stays null and Serve answers 405.
    m.pathKnown = true;
    if (route.method.empty() || route.method == method) {
      m.route = &route;
      m.vars = std::move(vars);
      return m;
    }
  }
  return m;
}

void Router::Serve(api::Writer& w, api::Request& r) const {
  if (const std::string clean = CleanPath(r.path); clean != r.path) {
    const std::string query = RawQuery(r.target);
    // The query is carried over: "/api//v1/echo?x=1" is sent to "/api/v1/echo?x=1".
    const std::string location = EscapePath(clean) + (query.empty() ? "" : "?" + query);
    w.status = 301;
    w.SetHeader("Location", location);
    // The message names no path: a locker's path holds its transmit code,
    // which the log never shows.
    api::ErrorResponse(r.ctx, w,
                       perror::New(perror::ERROR_SERVICE_NOT_FOUND,
                                   "Moved Permanently: the path in its clean form is in the Location header"));
    return;
  }
  RouteMatch m = Find(r.method, r.path);
  if (m.route) {
    r.vars = std::move(m.vars);
    m.route->handler(w, r);
    return;
  }
  if (m.pathKnown) {
    w.status = 405;
    api::ErrorResponse(r.ctx, w,
                       perror::New(perror::ERROR_SERVICE_NOT_FOUND,
                                   "Method Not Allowed: " + RedactTarget(r.path) + " takes no " + r.method));
    return;
  }
  // With no handler set, the writer is left as it came.
  if (notFound_) notFound_(w, r);
}

std::string CleanPath(const std::string& path) {
  if (path.empty()) return "/";
  const std::string p = path[0] == '/' ? path : "/" + path;
  std::vector<std::string> kept;
  for (auto& seg : Split(p)) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // At the root there is nothing to drop, so "/../a" becomes "/a" and the result never climbs
      // above "/".
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(seg);
  }
  std::string out;
  for (const auto& seg : kept) out += "/" + seg;
  // Returning here keeps the next step from doubling the root's "/".
  if (out.empty()) return "/";
  if (p.back() == '/') out += "/";
  return out;
}

std::string RedactTarget(const std::string& target) {
  // Everything after "/locker/" up to the query goes, so that no spelling
  // of the path (doubled "/", "." segments) lets the code through.
  static const std::string kLocker = "/locker/";
  const size_t at = target.find(kLocker);
  if (at == std::string::npos) return target;
  const size_t start = at + kLocker.size();
  const size_t end = std::min(target.find('?', start), target.size());
  if (start == end) return target;
  return target.substr(0, start) + "***" + target.substr(end);
}

}  // namespace bd::app
