/*
 * Checks which URLs may go to the system browser and how they get there. CheckBrowserURL returns
 * nothing for a URL it accepts and an error for one it refuses. The OpenBrowser tests run against
 * a fake xdg-open that logs its calls from a process of its own, so they wait for its lines before
 * they compare.
 */
#include "internal/ui/browser.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/ui/fake_xdg_open.h"

namespace bd::ui {
namespace {

namespace fs = std::filesystem;

TEST(CheckBrowserURL, TakesOnlyWebURLs) {
  for (const char* url : {"http://localhost:3094/index.html", "https://example.com", "HTTPS://Example.com/a?b=1#c",
                          "https://example.com/?q=$(touch${IFS}x);a|b&c'"}) {
    EXPECT_FALSE(CheckBrowserURL(url).has_value()) << url;
  }
  for (const char* url : {"", "file:///etc/passwd", "javascript:alert(1)", "ftp://example.com", "mailto:a@b.c",
                          "https://", "http:///path", "https://?q", "https://:80", "https://ex ample.com",
                          "https://example.com/\n", "-https://example.com", " https://example.com",
                          "httpss://example.com", "http:/example.com"}) {
    auto refused = CheckBrowserURL(url);
    ASSERT_TRUE(refused.has_value()) << url;
    EXPECT_EQ(refused->Text(), "must be an http or https URL");
  }
}

class OpenBrowserTest : public ::testing::Test {
 protected:
  static constexpr int kHeldFd = uitest::FakeXdgOpen::kHeldFd;
  uitest::FakeXdgOpen xdg_open_;
};

TEST_F(OpenBrowserTest, HandsTheURLOverAsOneArgumentWithoutAShell) {
  // A descriptor the wallet holds open must not reach the browser.
  ASSERT_EQ(fcntl(kHeldFd, F_GETFD), -1) << "descriptor " << kHeldFd << " is taken";
  int null = open("/dev/null", O_RDONLY);
  // dup2 leaves close-on-exec off on the copy, so a started program would inherit it unless
  // OpenBrowser sees to it.
  ASSERT_EQ(dup2(null, kHeldFd), kHeldFd);
  close(null);
  const std::string url = "https://example.com/?q=$(touch${IFS}pwned);a|b&c'`id`";
  ASSERT_TRUE(OpenBrowser({}, url).has_value());
  auto lines = xdg_open_.WaitForLines(3);
  close(kHeldFd);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "1");
  EXPECT_EQ(lines[1], url);
  EXPECT_EQ(lines[2], "closed");
  // A shell would have run the touch in the URL and made this file.
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(OpenBrowserTest, RefusesOtherSchemesWithoutStartingAnything) {
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "x-scheme-handler://run"}) {
    auto opened = OpenBrowser({}, url);
    ASSERT_FALSE(opened.has_value()) << url;
    EXPECT_EQ(opened.error().CodeOr(0), perror::ERROR_INTERNAL);
    // The text of CheckBrowserURL follows the prefix.
    EXPECT_EQ(opened.error().AsProgramError()->Message, "Refused to open the URL: must be an http or https URL");
  }
  // Only the call that follows reaches xdg-open.
  ASSERT_TRUE(OpenBrowser({}, "http://localhost/").has_value());
  auto lines = xdg_open_.WaitForLines(3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "http://localhost/");
}

TEST_F(OpenBrowserTest, ReportsAMissingXdgOpen) {
  // PATH now names a folder that doesn't exist, so the failed start has to come back to the caller
  // as an error.
  xdg_open_.Remove();
  auto opened = OpenBrowser({}, "https://example.com");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().CodeOr(0), perror::ERROR_INTERNAL);
  EXPECT_EQ(opened.error().AsProgramError()->Message,
            "Failed to start the system browser: No such file or directory");
}

}  // namespace
}  // namespace bd::ui
