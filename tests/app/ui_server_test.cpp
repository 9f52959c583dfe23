/*
 * Checks what serves the web interface: the wrapper that turns caching off, the handler for a
 * whole folder and the handler for a single page. The fixture writes a small tree with a file
 * outside the served folder and a link that leads to it. Requests go straight into handler_
 * without a socket, and a test may replace handler_ before it calls Get.
 */
#include "app/ui_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace bd::app {
namespace {

namespace fs = std::filesystem;

TEST(NoCache, WrapperDropsConditionalHeadersAndDisablesCaching) {
  api::Headers seen;
  // The inner handler copies the headers it receives, which shows what the wrapper removed from
  // the request before passing it on.
  auto h = HHttpWrap([&](api::Writer&, api::Request& r) { seen = r.headers; });
  api::Request r;
  r.headers = {{"If-None-Match", "\"abc\""}, {"If-Modified-Since", "Thu, 01 Jan 2024 00:00:00 GMT"},
               {"If-Range", ""}, {"Accept", "text/html"}};
  api::Writer w;
  h(w, r);
  EXPECT_FALSE(seen.contains("If-None-Match"));
  EXPECT_FALSE(seen.contains("If-Modified-Since"));
  EXPECT_TRUE(seen.contains("If-Range"));  // empty values stay
  EXPECT_TRUE(seen.contains("Accept"));
  EXPECT_EQ(w.Header("Cache-Control"), "no-cache, private, max-age=0");
  EXPECT_EQ(w.Header("Pragma"), "no-cache");
  EXPECT_EQ(w.Header("X-Accel-Expires"), "0");
  EXPECT_EQ(w.Header("Expires"), epoch());
  // The epoch falls on Wednesday 31 December 1969 in zones west of UTC and on Thursday 1 January
  // 1970 elsewhere, so either date passes, with any zone name.
  EXPECT_TRUE(std::regex_match(epoch(), std::regex(R"((Wed|Thu), (31 Dec 1969|01 Jan 1970) \d\d:\d\d:\d\d \S+)")))
      << epoch();
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side apart; the removal clears what an
    // earlier process with the same id left.
    base_ = fs::temp_directory_path() / ("ui_files_" + std::to_string(::getpid()));
    fs::remove_all(base_);
    // The served folder lies one level below base_, so "secret.txt" is its neighbour and not part
    // of it.
    root_ = base_ / "dist";
    fs::create_directories(root_ / "assets");
    std::ofstream(root_ / "index.html") << "<html>wallet</html>";
    std::ofstream(root_ / "assets" / "app.js") << "run()";
    std::ofstream(base_ / "secret.txt") << "secret";
    // The link's name is inside the served folder but its target is outside, so a check of the
    // path's text alone would let it pass.
    fs::create_symlink(base_ / "secret.txt", root_ / "leak.txt");
    handler_ = UIHandler(root_, 3094);
  }
  void TearDown() override { fs::remove_all(base_); }

  api::Writer Get(const std::string& path, const std::string& method = "GET",
                  const std::string& host = "localhost:3094") {
    api::Request r;
    r.method = method;
    // The path is passed on as written, so a ".." reaches the handler itself.
    r.path = r.target = path;
    r.headers.emplace("Host", host);
    api::Writer w;
    handler_(w, r);
    return w;
  }

  fs::path base_, root_;
  api::Handler handler_;
};

TEST_F(Files, ServesTheInterface) {
  api::Writer index = Get("/index.html");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.body, "<html>wallet</html>");
  EXPECT_EQ(index.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(index.Header("Cache-Control"), "no-cache, private, max-age=0");
  EXPECT_EQ(Get("/").body, "<html>wallet</html>");
  api::Writer js = Get("/assets/app.js");
  EXPECT_EQ(js.body, "run()");
  EXPECT_EQ(js.Header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(Get("/missing.css").status, 404);
  EXPECT_EQ(Get("/index.html", "POST").status, 405);
}

TEST_F(Files, NothingOutsideTheFolder) {
  // Both answer 404, just as a missing file does; 403 is the answer to a foreign Host.
  EXPECT_EQ(Get("/../secret.txt").status, 404);
  EXPECT_EQ(Get("/leak.txt").status, 404);
  EXPECT_EQ(Get("/index.html", "GET", "evil.example:3094").status, 403);
  EXPECT_EQ(Get("/index.html", "GET", "127.0.0.1:3094").status, 200);
}

// The chat editions' interface is one page beside the executable: that page
// alone is served, nothing else of its folder.
TEST_F(Files, OnePageAndNothingBesideIt) {
  handler_ = PageHandler(root_ / "index.html", 3294);
  for (const char* path : {"/", "/index.html", "/./index.html"}) {
    api::Writer page = Get(path, "GET", "localhost:3294");
    EXPECT_EQ(page.status, 200) << path;
    EXPECT_EQ(page.body, "<html>wallet</html>") << path;
    EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8") << path;
    EXPECT_EQ(page.Header("Cache-Control"), "no-cache, private, max-age=0") << path;
  }
  // "app.js" does exist below the page's own folder, so its 404 comes from the handler's rule and
  // not from a missing file.
  for (const char* path : {"/assets/app.js", "/leak.txt", "/../secret.txt", "/index.htm", "/dist/index.html"}) {
    EXPECT_EQ(Get(path, "GET", "localhost:3294").status, 404) << path;
  }
  EXPECT_EQ(Get("/", "POST", "localhost:3294").status, 405);
  EXPECT_EQ(Get("/", "GET", "evil.example:3294").status, 403);
  // The name is right but the port is the other handler's: the Host must carry the port the
  // handler was made with.
  EXPECT_EQ(Get("/", "GET", "localhost:3094").status, 403);

  // A page that is missing is not found, not an empty page.
  handler_ = PageHandler(root_ / "gone.html", 3294);
  EXPECT_EQ(Get("/", "GET", "localhost:3294").status, 404);
}

}  // namespace
}  // namespace bd::app
