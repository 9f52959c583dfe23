/*
 * Serves the user interface's files over HTTP, either a whole folder or one page. A request passes
 * LocalHostOnly, then HHttpWrap, which keeps browsers from reusing old copies, then StaticFiles or
 * OnePage, which choose the file and leave the reading to Serve. Because of that order a 403
 * carries no cache headers, while 404 and 405 answers do.
 */
#include "app/ui_server.h"

#include <algorithm>
#include <ctime>
#include <map>

#include "app/middleware.h"
#include "app/router.h"
#include "internal/files/files.h"

namespace bd::app {

namespace fs = std::filesystem;

namespace {

std::string ContentType(const fs::path& file) {
  static const std::map<std::string, std::string> types{
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".json", "application/json"},
      {".map", "application/json"},          {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},             {".png", "image/png"},
      {".jpg", "image/jpeg"},                {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},                 {".webp", "image/webp"},
      {".ico", "image/x-icon"},              {".woff", "font/woff"},
      {".woff2", "font/woff2"},              {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
  };
  // The extension is matched in its exact case, so "logo.PNG" is sent as application/octet-stream.
  auto it = types.find(file.extension().string());
  return it == types.end() ? "application/octet-stream" : it->second;
}

// The largest page or asset served: a file of the pages, not a film.
constexpr uint64_t kPageLimit = uint64_t{256} << 20;

void NotFound(api::Writer& w) {
  w.status = 404;
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.body = "404 page not found\n";
}

// GET and HEAD only: 405 for another method.
bool Readable(api::Writer& w, const api::Request& r) {
  // When this returns false the answer is already written and the caller must only return.
  if (r.method == "GET" || r.method == "HEAD") return true;
  w.status = 405;
  w.SetHeader("Allow", "GET, HEAD");
  return false;
}

// The content of a regular file, else 404.
void Serve(api::Writer& w, const fs::path& file) {
  std::error_code ec;
  // The error_code form does not throw: a missing or unreadable path gives false and so a 404.
  if (!fs::is_regular_file(file, ec)) {
    NotFound(w);
    return;
  }
  // The pages lie beside the program as installed: a link there is
  // followed, but a named pipe or a device is never opened to wait.
  auto content = files::Current().ReadRegular(file, kPageLimit);
  if (!content) {
    NotFound(w);
    return;
  }
  w.SetHeader("Content-Type", ContentType(file));
  w.body.assign(content->begin(), content->end());
}

// Both paths are resolved through their links first, so a link inside root that leads elsewhere
// counts as outside. A file that does not exist cannot be resolved and gives false.
bool Within(const fs::path& root, const fs::path& file) {
  std::error_code ec;
  const fs::path r = fs::canonical(root, ec);
  if (ec) return false;
  const fs::path f = fs::canonical(file, ec);
  if (ec) return false;
  // Compares whole path components, not characters: for root "/srv/ui", "/srv/ui/a.js" is within
  // and "/srv/ui2/a.js" is not.
  auto [rootEnd, _] = std::mismatch(r.begin(), r.end(), f.begin(), f.end());
  return rootEnd == r.end();
}

}  // namespace

const std::string& epoch() {
  // Worked out once, on first use, and kept; the time zone in force at that moment stays in the
  // text.
  static const std::string text = [] {
    std::time_t zero = 0;
    std::tm local{};
    localtime_r(&zero, &local);
    char buf[64];
    const size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S %Z", &local);
    return std::string(buf, n);
  }();
  return text;
}

const std::vector<std::pair<std::string, std::string>>& noCacheHeaders() {
  static const std::vector<std::pair<std::string, std::string>> headers{
      {"Cache-Control", "no-cache, private, max-age=0"},
      {"Pragma", "no-cache"},
      {"X-Accel-Expires", "0"},
      {"Expires", epoch()},
  };
  return headers;
}

api::Handler HHttpWrap(api::Handler next) {
  return [next = std::move(next)](api::Writer& w, api::Request& r) {
    for (const char* h : etagHeaders) {
      // Without these headers the request reaches next as an unconditional one, so the file is
      // sent in full.
      if (!r.Header(h).empty()) r.headers.erase(h);
    }
    for (const auto& [k, v] : noCacheHeaders()) w.SetHeader(k, v);
    next(w, r);
  };
}

api::Handler StaticFiles(fs::path root) {
  return [root = std::move(root)](api::Writer& w, api::Request& r) {
    if (!Readable(w, r)) return;
    // relative_path drops the leading "/": joining root with an absolute path would discard root.
    // "/js/../app.js" is cleaned to "/app.js" and becomes root/app.js.
    fs::path file = root / fs::path(CleanPath(r.path)).relative_path();
    std::error_code ec;
    // Must come before the Within test, so that the index file itself is checked and not just its
    // folder.
    if (fs::is_directory(file, ec)) file /= "index.html";
    if (!Within(root, file)) {
      NotFound(w);
      return;
    }
    Serve(w, file);
  };
}

api::Handler OnePage(fs::path file) {
  return [file = std::move(file)](api::Writer& w, api::Request& r) {
    if (!Readable(w, r)) return;
    const std::string path = CleanPath(r.path);
    // The file is fixed when the handler is made and no part of the request's path reaches the
    // disk, so Within is not needed.
    if (path != "/" && path != "/index.html") {
      NotFound(w);
      return;
    }
    Serve(w, file);
  };
}

api::Handler LocalHostOnly(int port, api::Handler next) {
  return [port, next = std::move(next)](api::Writer& w, api::Request& r) {
    if (!IsLocalHost(r.Header("Host"), port)) {
      w.status = 403;
      w.SetHeader("Content-Type", "text/plain; charset=utf-8");
      w.body = "403 forbidden\n";
      return;
    }
    next(w, r);
  };
}

// The host test stands outermost, so a refused request never touches the files.
api::Handler UIHandler(fs::path root, int port) { return LocalHostOnly(port, HHttpWrap(StaticFiles(std::move(root)))); }

api::Handler PageHandler(fs::path file, int port) { return LocalHostOnly(port, HHttpWrap(OnePage(std::move(file)))); }

}  // namespace bd::app
