/*
 * Checks how the program's file name selects an edition, and how that edition reaches the settings
 * shared by the whole process. ChooseEdition turns a base name into a description, and
 * ApplyEdition writes parts of it into the config values. Those values outlast each call, so the
 * steps of the second test depend on their order.
 */
#include "app/editions.h"

#include <gtest/gtest.h>

#include "internal/config/config.h"

namespace bd::app {
namespace {

TEST(Editions, ByBaseName) {
  // One ".exe" is dropped before the name is compared. "brisel_desktop.exe.exe" therefore leaves
  // "brisel_desktop.exe", which matches nothing and gives the Lumvo edition with coin 4.
  struct Case {
    const char* base;
    const char* name;
    bool chat, fenwy;
    int coin;
    const char* root;
    WindowKind kind;
    int uiPort;
    const char* files;
  } cases[] = {
      {"brisel_desktop", "desktop", false, false, 6, "brisel_desktop", WindowKind::Desktop, 3094, "uihtml/dist"},
      {"brisel_desktop.exe", "desktop", false, false, 6, "brisel_desktop", WindowKind::Desktop, 3094, "uihtml/dist"},
      {"brisel_desktop_cli", "desktop", false, false, 6, "brisel_desktop", WindowKind::Desktop, 3094, "uihtml/dist"},
      {"brisel_desktop_cli.exe", "desktop", false, false, 6, "brisel_desktop", WindowKind::Desktop, 3094, "uihtml/dist"},
      {"z6_admin", "desktop", false, false, 6, "brisel_desktop", WindowKind::Desktop, 3094, "uihtml/dist"},
      {"dorvan_stable_token.exe", "dorvan", false, false, 6, "dorvan_stable_token", WindowKind::Dorvan, 3194,
       "duihtml/dist"},
      {"fenwy_chat.exe", "fenwy", true, true, 6, "fenwy_chats", WindowKind::Plain, 3294, "index.html"},
      {"pelko_anonymous", "pelko", true, false, 6, "pelko_chat", WindowKind::Plain, 3294, "index.html"},
      // Case counts, and any other name is the Lumvo edition.
      {"Brisel_Desktop.exe", "lumvo", false, false, 4, "lumvo_manager", WindowKind::Plain, 3092, "uihtml/dist"},
      {"wallet.exe", "lumvo", false, false, 4, "lumvo_manager", WindowKind::Plain, 3092, "uihtml/dist"},
      {"brisel_desktop.exe.exe", "lumvo", false, false, 4, "lumvo_manager", WindowKind::Plain, 3092, "uihtml/dist"},
  };
  for (const auto& c : cases) {
    const Edition e = ChooseEdition(c.base);
    EXPECT_EQ(e.Name, c.name) << c.base;
    EXPECT_EQ(e.IsChat, c.chat) << c.base;
    EXPECT_EQ(e.IsFenwyChat, c.fenwy) << c.base;
    EXPECT_EQ(e.CoinID, c.coin) << c.base;
    EXPECT_EQ(e.RootFolder, c.root) << c.base;
    EXPECT_EQ(e.CType, c.kind) << c.base;
    EXPECT_EQ(e.UIFiles, c.files) << c.base;
    // Has no column of its own: in this table, the chat editions are the ones that serve a single
    // page.
    EXPECT_EQ(e.ServesOnePage(), c.chat) << c.base;
    EXPECT_EQ(e.UIPort(), c.uiPort) << c.base;
  }
}

TEST(Editions, ApplyWritesTheSettings) {
  ApplyEdition(ChooseEdition("dorvan_stable_token"));
  EXPECT_EQ(config::COIN_ID.load(), 6);
  EXPECT_EQ(config::TOPDIR.get(), "dorvan_stable_token");
  EXPECT_FALSE(config::IS_CHAT.load());

  // The chat editions name their root folder directly and leave TOPDIR.
  ApplyEdition(ChooseEdition("fenwy_chat"));
  EXPECT_TRUE(config::IS_CHAT.load());
  EXPECT_TRUE(config::IS_FENWY_CHAT.load());
  // Still the value from the step before, so this check fails if the dorvan step is removed or
  // moved.
  EXPECT_EQ(config::TOPDIR.get(), "dorvan_stable_token");

  // Both chat settings are true at this point, so applying a plain edition has to clear them as
  // well.
  ApplyEdition(ChooseEdition("wallet"));
  EXPECT_EQ(config::COIN_ID.load(), 4);
  EXPECT_EQ(config::TOPDIR.get(), "lumvo_manager");
  EXPECT_FALSE(config::IS_CHAT.load());
  EXPECT_FALSE(config::IS_FENWY_CHAT.load());
}

}  // namespace
}  // namespace bd::app
