/*
 * Runs SystemDialogs against real GTK choosers and checks both what it returns and how the dialog
 * was set up. Each chooser test arms the user with Expect, makes the blocking call, then reads
 * from user_ what the dialog showed. Results have two layers: the outer one fails on an error, the
 * inner one is empty when the user chose nothing. The last test needs no display and runs in a
 * child process.
 */
#include "internal/dlgs/gtk_dialogs.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/dlgs/picker.h"
#include "internal/ui/gtk_thread.h"
#include "tests/dlgs/chooser_user.h"
#include "tests/ui/gtk_call.h"

// The GTK file choosers under a private X server, answered by the test the
// way a user would: open a folder, select, press a button.
namespace bd::dlgs {
namespace {

namespace fs = std::filesystem;
using dlgstest::User;

using GtkDialogsTest = dlgstest::ChooserTest;

TEST_F(GtkDialogsTest, FileMultiGivesTheChosenFilesAsFullPaths) {
  // Everything the list shows: the coin files, not c.txt.
  User user{dir_ / "coins", {In("coins/a.bin"), In("coins/b.PNG")}};
  // Selecting all takes whatever the filter leaves in the list, so the two expected paths also
  // prove that the filter is active in the dialog.
  user.select_all = true;
  Expect(user);
  auto chosen = SystemDialogs().FileMulti("Select Brisels", CoinFileFilter(), nullptr);
  ASSERT_TRUE(chosen.has_value()) << chosen.error().Text();
  ASSERT_TRUE(chosen->has_value());
  auto paths = **chosen;
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{In("coins/a.bin"), In("coins/b.PNG")}));

  EXPECT_EQ(user_.title, "Select Brisels");
  EXPECT_EQ(user_.action, GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_TRUE(user_.multiple);
  // A single entry means the user is offered no way to switch to other file types.
  EXPECT_EQ(user_.filter_names, (std::vector<std::string>{"Brisels"}));
  EXPECT_EQ(user_.parent, nullptr);
}

TEST_F(GtkDialogsTest, TheCoinFilterMatchesWithoutRegardToCase) {
  // The probes are tried when the dialog is first seen, before the button is pressed, so
  // cancelling at once is enough.
  User user{dir_, {}, User::kCancel};
  // The last four must be hidden: c.txt has another ending, "bin" lacks the dot, and "a.bin.txt"
  // and "a.binx" go on after a matching part, so the pattern has to fit the name to its end.
  user.probe = {"a.bin", "b.PNG", "c.Stack", "d.qx", "e.ZIP", "f.png", "c.txt", "bin", "a.bin.txt", "a.binx"};
  Expect(user);
  ASSERT_TRUE(SystemDialogs().FileMulti("Select Brisels", CoinFileFilter(), nullptr).has_value());
  EXPECT_EQ(user_.shown, (std::vector<std::string>{"a.bin", "b.PNG", "c.Stack", "d.qx", "e.ZIP", "f.png"}));
}

TEST_F(GtkDialogsTest, AFolderIsChosenWithTheFolderDialog) {
  Expect({dir_, {In("sub")}});
  // A filter is passed on purpose, to see that folder mode leaves it out.
  auto chosen = SystemDialogs().File("Select Folder", CoinFileFilter(), true, nullptr);
  ASSERT_TRUE(chosen.has_value()) << chosen.error().Text();
  // value_or turns an empty choice into a failed comparison, where dereferencing it would be
  // undefined.
  EXPECT_EQ(chosen->value_or(""), In("sub"));
  EXPECT_EQ(user_.title, "Select Folder");
  EXPECT_EQ(user_.action, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  EXPECT_TRUE(user_.create_folders);
  EXPECT_FALSE(user_.multiple);
  // The folder dialog shows no file types.
  EXPECT_TRUE(user_.filter_names.empty());
}

TEST_F(GtkDialogsTest, OneFileIsChosenWithTheFileDialog) {
  Expect({dir_ / "coins", {In("coins/a.bin")}});
  auto chosen = SystemDialogs().File("Select Brisels", CoinFileFilter(), false, nullptr);
  ASSERT_TRUE(chosen.has_value()) << chosen.error().Text();
  EXPECT_EQ(chosen->value_or(""), In("coins/a.bin"));
  EXPECT_FALSE(user_.multiple);
}

TEST_F(GtkDialogsTest, CancellingOrClosingChoosesNothing) {
  // Closing the window reaches the program as GTK's delete-event response, not as cancel, so both
  // ways are tried on both dialogs. Each must give a value whose inner choice is empty, not an
  // error.
  for (User::Press press : {User::kCancel, User::kCloseWindow}) {
    Expect({dir_, {}, press});
    auto files = SystemDialogs().FileMulti("Select Brisels", CoinFileFilter(), nullptr);
    ASSERT_TRUE(files.has_value());
    EXPECT_FALSE(files->has_value());
    Expect({dir_, {}, press});
    auto folder = SystemDialogs().File("Select Folder", {}, true, nullptr);
    ASSERT_TRUE(folder.has_value());
    EXPECT_FALSE(folder->has_value());
  }
}

TEST_F(GtkDialogsTest, TheProgramsWindowOwnsTheDialog) {
  void* window = uitest::OnGtk<void*>([] {
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(w);
    return static_cast<void*>(w);
  });
  ASSERT_NE(window, nullptr);
  Expect({dir_, {}, User::kCancel});
  ASSERT_TRUE(SystemDialogs().File("Select Folder", {}, true, window).has_value());
  EXPECT_EQ(user_.parent, window);
  // Modality goes with the owner: set here, and off below where the dialog has no parent.
  EXPECT_TRUE(user_.modal);

  // A handle that is not one of the program's windows (any more) is never
  // followed: the dialog stands alone.
  uitest::OnGtk<bool>([window] {
    gtk_widget_destroy(GTK_WIDGET(window));
    return true;
  });
  // The same address is passed once more, now that its widget is destroyed.
  Expect({dir_, {}, User::kCancel});
  ASSERT_TRUE(SystemDialogs().File("Select Folder", {}, true, window).has_value());
  EXPECT_EQ(user_.parent, nullptr);
  EXPECT_FALSE(user_.modal);
}

TEST(GtkDialogsDeathTest, WithoutADisplayThePickerFailsWith4202) {
  // The child starts the test binary afresh. A plain fork copies the calling thread alone, so a
  // GTK thread already running in this process would be missing in the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The display variables are removed in the child, before it first uses GTK, and the parent's
  // environment stays as it was. Status 0 reports that code and message both matched, while the
  // pattern checks the printed text, where the code comes first.
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        auto picked = Pick({}, SystemDialogs(), "folder", nullptr);
        bool ok = !picked && picked.error().CodeOr(0) == perror::ERROR_FILE_PICK &&
                  picked.error().AsProgramError()->Message == "Failed to pick: GTK cannot open a display";
        std::fprintf(stderr, "%s\n", picked ? "picked" : picked.error().Text().c_str());
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "4202, Failed to pick: GTK cannot open a display");
}

}  // namespace
}  // namespace bd::dlgs
