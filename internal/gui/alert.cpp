/*
 * Shows a modal warning box and returns once it is closed, or prints to stderr when this thread
 * cannot own GTK.
 */
#include "internal/gui/alert.h"

#include <cstdio>

#include <gtk/gtk.h>

#include "internal/gui/gtk_thread.h"

namespace bd::gui {

void Alert(const std::string& title, const std::string& text) {
  if (!ClaimGtkThread()) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
    return;
  }
  // The "%s" keeps percent signs in text from being read as a format.
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s",
                                          text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

}  // namespace bd::gui
