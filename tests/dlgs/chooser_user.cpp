/*
 * Plays the person in front of a GTK file chooser, so that tests can call blocking dialog code.
 * AnswerNextDialog starts a timer on the GTK thread; each tick of Act looks for a visible chooser,
 * records it once, opens the wanted folder, then presses a button. Accepting waits until the
 * chooser reports the expected selection. The User struct is shared by the timer and the test,
 * which reads it after the dialog call has returned.
 */
#include "tests/dlgs/chooser_user.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "internal/ui/gtk_thread.h"
#include "tests/ui/display.h"

namespace bd::dlgstest {

namespace {

// Hidden choosers are passed over, and of several visible ones the last listed wins. The list
// belongs to the caller but its windows do not, so the list alone is freed.
GtkWidget* FindChooser() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it != nullptr; it = it->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
      found = GTK_WIDGET(it->data);
    }
  }
  g_list_free(windows);
  return found;
}

// Here both the list and its strings belong to the caller, hence the full free. Sorting makes the
// result comparable, whatever order the chooser reports.
std::vector<std::string> Selected(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* it = names; it != nullptr; it = it->next) paths.emplace_back(static_cast<char*>(it->data));
  g_slist_free_full(names, g_free);
  std::sort(paths.begin(), paths.end());
  return paths;
}

void Record(User& user, GtkWidget* dialog) {
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // An untitled window gives null, from which a std::string must not be built.
  user.title = gtk_window_get_title(GTK_WINDOW(dialog)) ? gtk_window_get_title(GTK_WINDOW(dialog)) : "";
  user.action = gtk_file_chooser_get_action(chooser);
  user.multiple = gtk_file_chooser_get_select_multiple(chooser);
  user.create_folders = gtk_file_chooser_get_create_folders(chooser);
  user.modal = gtk_window_get_modal(GTK_WINDOW(dialog));
  user.parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  for (GSList* it = filters; it != nullptr; it = it->next) {
    user.filter_names.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(it->data)));
  }
  g_slist_free(filters);
  GtkFileFilter* active = gtk_file_chooser_get_filter(chooser);
  for (const auto& name : user.probe) {
    GtkFileFilterInfo info{};
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name.c_str();
    // Without an active filter the chooser hides nothing, so each probe name counts as shown.
    if (active == nullptr || gtk_file_filter_filter(active, &info)) user.shown.push_back(name);
  }
}

// The list of the folder's files: the dialog's only tree view.
GtkTreeView* FileList(GtkWidget* widget) {
  if (GTK_IS_TREE_VIEW(widget)) return GTK_TREE_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkTreeView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* it = children; it != nullptr && found == nullptr; it = it->next) found = FileList(GTK_WIDGET(it->data));
  g_list_free(children);
  return found;
}

void Select(const User& user, GtkWidget* dialog) {
  // If the list is not found yet, nothing is selected and the next tick tries again.
  if (user.select_all) {
    if (GtkTreeView* list = FileList(dialog)) gtk_tree_selection_select_all(gtk_tree_view_get_selection(list));
    return;
  }
  // Each call selects one file alone.
  for (const auto& path : user.select) gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), path.c_str());
}

// On the GTK thread, every 50 ms until the dialog is answered.
gboolean Act(gpointer data) {
  auto& user = *static_cast<User*>(data);
  // Ticks spent waiting for the dialog count as well: 600 of them at 50 ms bound the whole wait at
  // about 30 s.
  if (++user.polls > 600) {
    std::fprintf(stderr, "the dialog never showed the expected choice\n");
    _exit(3);  // the caller would wait for ever
  }
  GtkWidget* dialog = FindChooser();
  if (dialog == nullptr) return G_SOURCE_CONTINUE;
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Recording appends to filter_names and shown, so a second pass would double them; setting the
  // folder again would also restart its loading.
  if (!user.seen) {
    user.seen = true;
    Record(user, dialog);
    gtk_file_chooser_set_current_folder(chooser, user.folder.c_str());
  }
  switch (user.press) {
    case User::kCancel:
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
      return G_SOURCE_REMOVE;
    case User::kCloseWindow:
      gtk_window_close(GTK_WINDOW(dialog));
      return G_SOURCE_REMOVE;
    case User::kAccept:
      break;
  }
  // The folder loads in the background: select until the chooser has it.
  auto wanted = user.select;
  std::sort(wanted.begin(), wanted.end());
  // A selection made in one tick is checked in the next. This holds for select_all too: if the
  // list also showed c.txt, the selection would never equal the wanted two files and the polls
  // would run out.
  if (Selected(chooser) != wanted) {
    Select(user, dialog);
    return G_SOURCE_CONTINUE;
  }
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  return G_SOURCE_REMOVE;
}

}  // namespace

bool AnswerNextDialog(User* user) {
  // This just starts the timer, so it has to come before the dialog call, which blocks the test's
  // thread.
  return ui::RunOnGtkThread([user] { g_timeout_add(50, Act, user); }).has_value();
}

void ChooserTest::SetUp() {
  if (!uitest::StartXvfb()) GTEST_SKIP() << "Xvfb cannot be started";
  std::string pattern = (std::filesystem::temp_directory_path() / "bd-dlgs-XXXXXX").string();
  dir_ = mkdtemp(pattern.data());
  std::filesystem::create_directory(dir_ / "coins");
  // The upper-case ending and the .txt file are there to try the filter: the first must be shown,
  // the second not.
  for (const char* name : {"a.bin", "b.PNG", "c.txt"}) std::ofstream(dir_ / "coins" / name) << "x";
  std::filesystem::create_directory(dir_ / "sub");
}

void ChooserTest::TearDown() {
  // TearDown also runs after a skip in SetUp, when dir_ was never set.
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

void ChooserTest::Expect(User user) {
  // The timer keeps a pointer, so the user is moved into the fixture, which outlives the dialog.
  // Replacing it also resets seen and polls, so call this again only once the previous dialog is
  // answered.
  user_ = std::move(user);
  ASSERT_TRUE(AnswerNextDialog(&user_));
}

}  // namespace bd::dlgstest
