/*
 * Calls the resize and open-URL handlers directly with a hand-built request and compares the whole
 * response body. A fake opener stands in for the system browser and records what it was started
 * with, which shows that an accepted URL arrived.
 */
#include "internal/api/window.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/ui/fake_xdg_open.h"

// The two window routes as the router calls them. No window exists here,
// as in cli mode; the window's own reaction is tested with the real window.
namespace bd::api {
namespace {

using Query = std::multimap<std::string, std::string>;

// Gives back the body alone, since its "status" field tells success from failure.
std::string Call(void (*handler)(Writer&, Request&), Query query) {
  Request r;
  r.method = "GET";
  r.query = std::move(query);
  Writer w;
  handler(w, r);
  return w.body;
}

constexpr const char* kOK = "{\"payload\":\"OK\",\"status\":\"success\"}\n";

// The message is pasted in unescaped, so it must hold no quote or backslash. The newline at the
// end is part of the answer.
std::string ValidationFailure(const std::string& message) {
  return "{\"payload\":{\"code\":4121,\"message\":\"" + message + "\",\"details\":null},\"status\":\"error\"}\n";
}

TEST(WindowResizeReq, AnswersOKWithoutAWindow) {
  EXPECT_EQ(Call(WindowResizeReq, {{"w", "800"}, {"h", "600"}}), kOK);
  EXPECT_EQ(Call(WindowResizeReq, {{"w", "0"}, {"h", "0"}}), kOK);
}

TEST(WindowResizeReq, RefusesAMissingNumber) {
  EXPECT_EQ(Call(WindowResizeReq, {{"h", "600"}}), ValidationFailure("Width must be defined"));
  EXPECT_EQ(Call(WindowResizeReq, {{"w", "800"}}), ValidationFailure("Height must be defined"));
}

TEST(WindowReq, RefusesAMissingOrUnfitURL) {
  struct Case {
    Query query;
    const char* message;
  };
  const Case cases[] = {
      {{}, "URL must be defined"},
      {{{"url", ""}}, "Validation error. url: cannot be blank."},
      {{{"url", "abc"}}, "Validation error. url: must be a valid URL."},
      {{{"url", "file:///etc/passwd"}}, "Validation error. url: must be a valid URL."},
      {{{"url", "ftp://example.com/coins"}}, "Validation error. url: must be an http or https URL."},
      {{{"url", "smb://server/share"}}, "Validation error. url: must be an http or https URL."},
  };
  uitest::FakeXdgOpen xdg_open;
  for (const auto& c : cases) EXPECT_EQ(Call(WindowReq, c.query), ValidationFailure(c.message));
  // None of them reached the browser; the next one does.
  EXPECT_EQ(Call(WindowReq, {{"url", "https://example.com/help"}}), kOK);
  auto lines = xdg_open.WaitForLines(3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "https://example.com/help");
}

TEST(WindowReq, OpensTheFirstURLGiven) {
  uitest::FakeXdgOpen xdg_open;
  EXPECT_EQ(Call(WindowReq, {{"url", "https://example.com/a"}, {"url", "https://example.com/b"}}), kOK);
  auto lines = xdg_open.WaitForLines(3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "1");
  EXPECT_EQ(lines[1], "https://example.com/a");
}

TEST(WindowReq, ABrowserThatCannotStartIsAnsweredAsAFailure) {
  uitest::FakeXdgOpen xdg_open;
  // Removed before the call, so that starting it fails. The text after the colon is the system's
  // for a file not found, and the code is 4100 where a refused URL gives 4121.
  xdg_open.Remove();
  EXPECT_EQ(Call(WindowReq, {{"url", "https://example.com"}}),
            "{\"payload\":{\"code\":4100,\"message\":\"Failed to start the system browser: No such file or "
            "directory\",\"details\":null},\"status\":\"error\"}\n");
}

}  // namespace
}  // namespace bd::api
