/*
 * Checks the two lookups behind the wallet's window: its title and size, chosen from the edition
 * flags and the window kind, and the address of its page, served over HTTP or read from disk.
 */
#include "internal/ui/look.h"

#include <gtest/gtest.h>

namespace bd::ui {
namespace {

struct LookCase {
  bool is_chat;
  bool is_fenwy;
  int ctype;
  const char* title;
  int width;
  int height;
};

TEST(LookFor, GivesEachEditionItsTitleAndSize) {
  // Kind 7 has no look of its own and gets that of kind 0, so the table covers the fallback too.
  const LookCase cases[] = {
      {true, true, 0, "Fenwy Chats 24.01.23", 1024, 798},
      {true, false, 0, "Pelko Anonymous 24.01.23", 1024, 798},
      // The chat flags win over a window kind.
      {true, false, 1, "Pelko Anonymous 24.01.23", 1024, 798},
      {false, false, 2, "Dorvan Stable Token Draft 24.01.23", 556, 900},
      {false, false, 1, "Brisel Desktop 24.01.23", 556, 900},
      {false, false, 0, "Lumvo Manager 24.01.23", 1024, 798},
      {false, false, 7, "Lumvo Manager 24.01.23", 1024, 798},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    WindowLook look = LookFor(c.is_chat, c.is_fenwy, c.ctype);
    EXPECT_EQ(look.title, c.title);
    EXPECT_EQ(look.width, c.width);
    EXPECT_EQ(look.height, c.height);
  }
}

TEST(PageURL, CoinEditionsOpenTheFileServerWithTheCoinId) {
  // The port decides: a non-zero one gives the HTTP address even when a path is passed as well.
  EXPECT_EQ(PageURL("", 3094, 6), "http://localhost:3094/index.html?coin_id=6");
  EXPECT_EQ(PageURL("ignored", 3092, 4), "http://localhost:3092/index.html?coin_id=4");
}

TEST(PageURL, ChatEditionsOpenTheLocalPage) {
  EXPECT_EQ(PageURL("/opt/pelko/index.html", 0, 6), "file:///opt/pelko/index.html");
  // A folder name with a blank, "#" or "?" still names the file.
  EXPECT_EQ(PageURL("/home/u/my app#1/index.html", 0, 6), "file:///home/u/my%20app%231/index.html");
  // Each byte of the two-byte UTF-8 letter is escaped by itself.
  EXPECT_EQ(PageURL("/x/\xC3\xA9/index.html", 0, 6), "file:///x/%C3%A9/index.html");
}

}  // namespace
}  // namespace bd::ui
