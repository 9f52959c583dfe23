#include "internal/gui/file_chooser.h"

#include <future>
#include <utility>

#include <gtk/gtk.h>

#include "internal/dlgs/gtk_dialogs.h"
#include "internal/gui/gtk_thread.h"

namespace bd::gui {

namespace {

using Chosen = std::optional<std::vector<std::string>>;

struct ChooserRequest {
  std::string title;
  std::vector<guiabi::FileFilter> filters;
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  bool multiple = false;
  void* owner = nullptr;
};

// The caller's answer, owned by its dialog: given and freed once, by the
// response or by the dialog's destruction, whichever comes first.
struct Pending {
  std::promise<Chosen> answer;

  void Answer(Chosen chosen) { answer.set_value(std::move(chosen)); }
};

std::vector<std::string> ChosenPaths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  // Local files only: a place that is no file-system path is left out.
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* it = names; it != nullptr; it = it->next) paths.emplace_back(static_cast<const char*>(it->data));
  g_slist_free_full(names, g_free);
  return paths;
}

void OnResponse(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  Chosen chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    auto paths = ChosenPaths(GTK_FILE_CHOOSER(dialog));
    if (!paths.empty()) chosen = std::move(paths);
  }
  // The dialog is gone before the caller goes on, so nothing of it is still
  // being taken down when the caller's thread or the process moves on.
  g_signal_handlers_disconnect_by_data(dialog, pending);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  pending->Answer(std::move(chosen));
  delete pending;
}

// Destroyed without a response (its owner went away): nothing was chosen.
void OnDestroy(GtkWidget*, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  pending->Answer(std::nullopt);
  delete pending;
}

// The owner when it still is one of the program's windows: the handle is
// compared, never followed, so a window closed meanwhile cannot be touched.
GtkWindow* LiveOwner(void* owner) {
  if (owner == nullptr) return nullptr;
  GtkWindow* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it != nullptr; it = it->next) {
    if (it->data == owner) found = GTK_WINDOW(it->data);
  }
  g_list_free(windows);
  return found;
}

// On the GTK thread.
void Open(const ChooserRequest& request, Pending* pending) {
  GtkWindow* parent = LiveOwner(request.owner);
  const bool folder = request.action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  const char* title = g_utf8_validate(request.title.c_str(), -1, nullptr) ? request.title.c_str() : nullptr;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title, parent, request.action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  folder ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  // A folder can be typed in, or made, in the dialog.
  if (folder) gtk_file_chooser_set_create_folders(chooser, TRUE);
  for (const auto& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& p : f.patterns) gtk_file_filter_add_pattern(filter, dlgs::CaseFreePattern(p).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  if (parent != nullptr) gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(OnResponse), pending);
  g_signal_connect(dialog, "destroy", G_CALLBACK(OnDestroy), pending);
  gtk_window_present(GTK_WINDOW(dialog));
}

perror::Result<Chosen> Show(ChooserRequest request) {
  auto* pending = new Pending;
  auto answer = pending->answer.get_future();
  auto started = RunOnGtkThread([request = std::move(request), pending] { Open(request, pending); });
  if (!started) {
    delete pending;  // the function was dropped without running
    return std::unexpected(started.error());
  }
  return answer.get();
}

class GtkDialogs final : public guiabi::Dialogs {
 public:
  perror::Result<std::optional<std::string>> File(const std::string& title,
                                                  const std::vector<guiabi::FileFilter>& filters, bool directory,
                                                  void* owner) override {
    ChooserRequest request{title, directory ? std::vector<guiabi::FileFilter>{} : filters,
                           directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, false,
                           owner};
    auto chosen = Show(std::move(request));
    if (!chosen) return std::unexpected(chosen.error());
    if (!*chosen) return std::nullopt;
    return (*chosen)->front();
  }

  perror::Result<std::optional<std::vector<std::string>>> FileMulti(const std::string& title,
                                                                    const std::vector<guiabi::FileFilter>& filters,
                                                                    void* owner) override {
    return Show(ChooserRequest{title, filters, GTK_FILE_CHOOSER_ACTION_OPEN, true, owner});
  }
};

}  // namespace

guiabi::Dialogs& FileChoosers() {
  static GtkDialogs dialogs;
  return dialogs;
}

}  // namespace bd::gui
