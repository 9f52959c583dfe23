/*
 * Calls the file picker's handler directly with a hand-made request and compares the JSON body it
 * writes. Bad types are refused without a dialog; in the other tests a real GTK chooser opens and
 * the fixture's user answers it while Call blocks. Expect therefore comes before each such Call.
 */
#include "internal/api/filepicker.h"

#include <gtk/gtk.h>

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/core/core.h"
#include "tests/dlgs/chooser_user.h"
#include "tests/ui/gtk_call.h"

// GET /api/v1/filepicker as the router calls it.
namespace bd::api {
namespace {

using dlgstest::User;
using Query = std::multimap<std::string, std::string>;

std::string Call(Query query) {
  Request r;
  r.method = "GET";
  r.query = std::move(query);
  Writer w;
  FilePickerReq(w, r);
  return w.body;
}

// No user is waiting in this test, so a dialog that opened would find nobody to answer it.
TEST(FilePickerReq, RefusesAnUnknownTypeBeforeAnyDialog) {
  const std::string unknown =
      "{\"payload\":{\"code\":4121,\"message\":\"Validation error. type: must be a valid value.\",\"details\":null},"
      "\"status\":\"error\"}\n";
  EXPECT_EQ(Call({{"type", "abc"}}), unknown);
  // An empty type is an error with a code of its own; it is not treated like a missing one, which
  // opens the folder picker.
  EXPECT_EQ(Call({{"type", ""}}),
            "{\"payload\":{\"code\":4100,\"message\":\"Invalid ftype\",\"details\":null},\"status\":\"error\"}\n");
  // The first value decides.
  EXPECT_EQ(Call({{"type", "abc"}, {"type", "file"}}), unknown);
}

using FilePickerRoute = dlgstest::ChooserTest;

TEST_F(FilePickerRoute, WithoutATypeTheFolderPickerOwnedByTheWindowAnswers) {
  // Widgets are made and destroyed on the GTK thread; the test's thread just carries the pointer.
  void* window = uitest::OnGtk<void*>([] {
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(w);
    return static_cast<void*>(w);
  });
  core::SetUIHandle(window);
  Expect({dir_, {In("sub")}});
  const std::string answer = Call({});
  // The handle is process-wide, so it is cleared before the window dies and no later dialog is
  // given a dead owner.
  core::SetUIHandle(nullptr);
  uitest::OnGtk<bool>([window] {
    gtk_widget_destroy(GTK_WIDGET(window));
    return true;
  });

  // dump() writes keys in sorted order without spaces, so "payload" comes before "status" and
  // whole texts can be compared.
  EXPECT_EQ(answer, nlohmann::json({{"payload", {{"items_picked", {In("sub")}}}}, {"status", "success"}}).dump() + "\n");
  EXPECT_EQ(user_.title, "Select Folder");
  EXPECT_EQ(user_.action, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  EXPECT_EQ(user_.parent, window);
}

TEST_F(FilePickerRoute, FilesGivesEveryChosenCoinFile) {
  User user{dir_ / "coins", {In("coins/a.bin"), In("coins/b.PNG")}};
  user.select_all = true;
  Expect(user);
  auto answer = nlohmann::json::parse(Call({{"type", "file"}}));
  EXPECT_EQ(answer["status"], "success");
  auto items = answer["payload"]["items_picked"].get<std::vector<std::string>>();
  // The order of the picked files is not part of what is promised here.
  std::sort(items.begin(), items.end());
  EXPECT_EQ(items, (std::vector<std::string>{In("coins/a.bin"), In("coins/b.PNG")}));
  EXPECT_EQ(user_.title, "Select Brisels");
  EXPECT_TRUE(user_.multiple);
}

TEST_F(FilePickerRoute, CancellingAnswers4201) {
  const std::string cancelled =
      "{\"payload\":{\"code\":4201,\"message\":\"Dialog cancelled\",\"details\":null},\"status\":\"error\"}\n";
  // The timer ends with its press, so one Expect serves one dialog and the second call needs
  // another.
  Expect({dir_, {}, User::kCancel});
  EXPECT_EQ(Call({{"type", "folder"}}), cancelled);
  Expect({dir_, {}, User::kCancel});
  EXPECT_EQ(Call({{"type", "file"}}), cancelled);
}

}  // namespace
}  // namespace bd::api
