/*
 * Hosts a WebKitGTK view in a GTK top-level window. NewWebKitWindow claims the GTK thread, builds
 * the browser objects from the data folder outwards and returns the window sized but not yet
 * shown; Run shows it and blocks in the main loop. Closing the window fires OnDestroy, which nulls
 * both widget pointers and ends that loop, after which SetTitle, SetSize, Navigate and Run do
 * nothing. Dispatch is the way in from other threads.
 */
#include "internal/gui/webkit_window.h"

#include <algorithm>
#include <string>
#include <system_error>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "internal/gui/host_log.h"
#include "internal/gui/gtk_thread.h"

namespace bd::gui {

namespace {

// X11 sizes and positions are 16-bit, and GTK refuses sizes below 1.
int ClampDimension(int v) { return std::clamp(v, 1, 32767); }

class WebKitWindow final : public guiabi::Window {
 public:
  WebKitWindow(GtkWidget* window, WebKitWebView* view) : window_(window), view_(view) {
    // Passing `this` as the data lets the destructor find this handler again. The handler below
    // only logs and gets no data.
    g_signal_connect(window_, "destroy", G_CALLBACK(OnDestroy), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), nullptr);
  }

  // The order matters. The flag drops first, so that functions still queued by Dispatch do not
  // run; then OnDestroy is disconnected, so that gtk_widget_destroy does not call back into an
  // object being torn down. A window the user has closed is null here and is not destroyed twice.
  ~WebKitWindow() override {
    *alive_ = false;
    if (window_ != nullptr) {
      g_signal_handlers_disconnect_by_data(window_, this);
      gtk_widget_destroy(window_);
    }
  }

  void SetTitle(const std::string& title) override {
    if (window_ != nullptr) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  }

  void SetSize(int width, int height) override {
    if (window_ == nullptr) return;
    // A width of 0 becomes 1 and 40000 becomes 32767; Center gets the clamped values too.
    width = ClampDimension(width);
    height = ClampDimension(height);
    GtkWindow* win = GTK_WINDOW(window_);
    gtk_window_set_default_size(win, width, height);
    gtk_window_resize(win, width, height);
    Center(width, height);
  }

  void Navigate(const std::string& url) override {
    if (view_ != nullptr) webkit_web_view_load_uri(view_, url.c_str());
  }

  // Null once the window has been closed.
  void* NativeHandle() const override { return window_; }

  void Run() override {
    if (window_ == nullptr) return;
    gtk_widget_show_all(window_);
    running_ = true;
    // Blocks until OnDestroy calls gtk_main_quit, which it does only while running_ is set.
    gtk_main();
    running_ = false;
  }

  void Dispatch(std::function<void()> fn) override {
    // The flag is read and cleared on the GTK thread only.
    auto r = RunOnGtkThread([alive = alive_, fn = std::move(fn)] {
      // The closure shares ownership of the flag, so this test still works after the window object
      // is gone.
      if (*alive) fn();
    });
    if (!r) Log(guiabi::LogLevel::Error, "Window: " + r.error().Text());
  }

 private:
  // Centres a window of that size on the monitor it is on (the primary one
  // before it is shown), within the area that panels leave free.
  void Center(int width, int height) {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkWindow* shown = gtk_widget_get_window(window_);
    GdkMonitor* monitor = shown != nullptr ? gdk_display_get_monitor_at_window(display, shown)
                                           : gdk_display_get_primary_monitor(display);
    // A display need not have a primary monitor; the first one then serves.
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    // In a work area of 1920x1040 at (0, 40), a 1024x798 window goes to x = 448 and y = 40 + 121 =
    // 161. One larger than the area starts at its top left corner instead of at a negative offset.
    int x = area.x + std::max(0, (area.width - width) / 2);
    int y = area.y + std::max(0, (area.height - height) / 2);
    gtk_window_move(GTK_WINDOW(window_), x, y);
  }

  static void OnDestroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<WebKitWindow*>(data);
    self->window_ = nullptr;
    self->view_ = nullptr;
    if (self->running_) gtk_main_quit();
  }

  static void OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    Log(guiabi::LogLevel::Error,
        "The browser's web process ended (reason " + std::to_string(static_cast<int>(reason)) + ")");
  }

  GtkWidget* window_;    // null once destroyed
  WebKitWebView* view_;  // owned by window_
  bool running_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The browser's profile folder, readable by the user alone: it holds the
// page's cookies and local storage.
void PrepareDataDir(const std::filesystem::path& dir) {
  std::error_code ec;
  // True only when the folder was created now, so an existing one keeps its permissions. Failures
  // are logged and the window is still made.
  if (std::filesystem::create_directories(dir, ec)) {
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  }
  if (ec) Log(guiabi::LogLevel::Warn, "Browser data folder " + dir.string() + ": " + ec.message());
}

WebKitWebsiteDataManager* NewDataManager(const std::filesystem::path& dir) {
  // Without a folder the browser keeps its data in memory only.
  if (dir.empty()) return webkit_website_data_manager_new_ephemeral();
  PrepareDataDir(dir);
  const std::string data = dir.string();
  const std::string cache = (dir / "cache").string();
  return webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(),
                                         nullptr);
}

}  // namespace

perror::Result<std::unique_ptr<guiabi::Window>> NewWebKitWindow(const guiabi::WindowOptions& options) {
  if (auto r = ClaimGtkThread(); !r) return std::unexpected(r.error());

  WebKitWebsiteDataManager* manager = NewDataManager(options.data_dir);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  // The context holds its own reference to the manager, as the view does to the context below.
  g_object_unref(manager);
  GtkWidget* view = context != nullptr ? webkit_web_view_new_with_context(context) : nullptr;
  if (context != nullptr) g_object_unref(context);
  if (view == nullptr) return perror::FailPlain("the browser control cannot be made");

  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_developer_extras(settings, options.devtools);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The container takes over the view's floating reference; from here on, destroying the window
  // destroys the view.
  gtk_container_add(GTK_CONTAINER(window), view);
  auto result = std::make_unique<WebKitWindow>(window, WEBKIT_WEB_VIEW(view));
  result->SetSize(options.width, options.height);
  return result;
}

}  // namespace bd::gui
