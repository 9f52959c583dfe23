#include "internal/ui/browser_data.h"

#include <gtest/gtest.h>

namespace bd::ui {
namespace {

TEST(BrowserDataDir, FollowsTheXdgDataFolder) {
  EXPECT_EQ(BrowserDataDir("/data", "/home/u", "brisel_desktop"), "/data/brisel_desktop");
  EXPECT_EQ(BrowserDataDir("", "/home/u", "brisel_desktop"), "/home/u/.local/share/brisel_desktop");
  // A relative XDG_DATA_HOME is invalid and ignored.
  EXPECT_EQ(BrowserDataDir("data", "/home/u", "fenwy_chat"), "/home/u/.local/share/fenwy_chat");
}

}  // namespace
}  // namespace bd::ui
