#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// The user of the tests' file choosers: acts in the next dialog that shows
// up, on the GTK thread, and records what it saw of it.
namespace bd::dlgstest {

struct User {
  std::filesystem::path folder;     // opened first
  std::vector<std::string> select;  // then selected, full paths
  enum Press { kAccept, kCancel, kCloseWindow } press = kAccept;
  bool select_all = false;  // selects what the list shows instead (Ctrl+A)
  std::vector<std::string> probe;  // file names to try the active filter on

  // What the dialog showed.
  std::string title;
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_SAVE;
  bool multiple = false;
  bool create_folders = false;
  bool modal = false;
  GtkWindow* parent = nullptr;
  std::vector<std::string> filter_names;
  std::vector<std::string> shown;  // the probe names the active filter lets through
  bool seen = false;
  int polls = 0;
};

// The user acts in the next dialog, and the process ends (status 3) if none
// shows the expected choice within 30 s. `user` must live until the dialog
// has been answered. False when the GTK thread cannot run.
bool AnswerNextDialog(User* user);

// A private display, and a folder to choose from: coins/ with a.bin, b.PNG
// and c.txt, and the empty folder sub/.
class ChooserTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The user acts in the next dialog.
  void Expect(User user);
  std::string In(const char* name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
  User user_;
};

}  // namespace bd::dlgstest
