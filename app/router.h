#pragma once

#include <map>
#include <string>
#include <vector>

#include "internal/api/http.h"

// The API's URL router. A route is a path pattern, a method (or any), a name
// and a handler. A pattern matches whole paths, segment by segment; "{name}"
// matches one non-empty segment and hands it to the handler under that name.
// A trailing "/" is not ignored. Routes are tried in the order they were
// added and the first whose path and method match wins.
namespace bd::app {

struct Route {
  std::string method;  // "" for any method
  std::string pattern;
  std::string name;    // "" for none
  api::Handler handler;
  std::vector<std::string> segments;  // the pattern split at "/"
};

struct RouteMatch {
  const Route* route = nullptr;       // the route of path and method
  bool pathKnown = false;             // some route has this path
  std::map<std::string, std::string> vars;
};

class Router {
 public:
  void Handle(std::string method, std::string pattern, std::string name, api::Handler handler);
  // The answer for paths that no route has.
  void NotFound(api::Handler handler) { notFound_ = std::move(handler); }

  RouteMatch Find(const std::string& method, const std::string& path) const;

  // A path not in clean form: 301 to its clean form. A known route: its
  // handler with the path variables. A known path with another method: 405.
  // Both carry the error envelope (4153). Anything else: the not-found
  // handler.
  void Serve(api::Writer& w, api::Request& r) const;

  const std::vector<Route>& Routes() const { return routes_; }

 private:
  std::vector<Route> routes_;
  api::Handler notFound_;
};

// The clean form of a path: rooted, without doubled "/" or "." and ".."
// segments; a trailing "/" is kept.
std::string CleanPath(const std::string& path);

// The request target as the log may show it: the transmit code of a locker
// path replaced by "***".
std::string RedactTarget(const std::string& target);

}  // namespace bd::app
