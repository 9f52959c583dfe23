/*
 * Shows a real message box through Alert on a private display and lets a timer answer it. Alert
 * returns only after the answer, so the timer is set before the call and runs from the loop that
 * Alert keeps going.
 */
#include "internal/ui/alert.h"

#include <gtk/gtk.h>

#include <string>

#include <gtest/gtest.h>

#include "internal/ui/gtk_thread.h"
#include "internal/ui/ui.h"
#include "tests/ui/display.h"

namespace bd::ui {
namespace {

struct Seen {
  std::string title;
  std::string text;
  int polls = 0;
};

// Answers the first message box on the screen with OK, as the user would.
gboolean AnswerMessageBox(gpointer data) {
  auto* seen = static_cast<Seen*>(data);
  // 1200 polls of 50 ms. The test itself is held inside Alert and could not fail on its own, so
  // the process ends here.
  if (++seen->polls > 1200) _exit(3);  // one minute: the box never came
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* box = nullptr;
  for (GList* it = windows; it != nullptr; it = it->next) {
    if (GTK_IS_MESSAGE_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) box = GTK_WIDGET(it->data);
  }
  // Only the list belongs to the caller, not the windows in it.
  g_list_free(windows);
  if (box == nullptr) return G_SOURCE_CONTINUE;
  seen->title = gtk_window_get_title(GTK_WINDOW(box));
  gchar* text = nullptr;
  g_object_get(box, "text", &text, nullptr);
  seen->text = text != nullptr ? text : "";
  g_free(text);
  gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  return G_SOURCE_REMOVE;
}

TEST(Alert, ShowsAMessageBoxUntilTheUserAnswers) {
  BD_REQUIRE_DISPLAY();
  ASSERT_TRUE(ClaimGtkThread());
  Seen seen;
  g_timeout_add(50, AnswerMessageBox, &seen);
  Alert(kNoBrowserTitle, kNoBrowserText);
  EXPECT_EQ(seen.title, "Alert");
  EXPECT_EQ(seen.text, "can't load webview2,please install webveiw2 runtime");
}

}  // namespace
}  // namespace bd::ui
