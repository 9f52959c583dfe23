#include <gtk/gtk.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "internal/api/window.h"
#include "internal/config/config.h"
#include "internal/core/core.h"
#include "internal/ui/gtk_thread.h"
#include "internal/ui/ui.h"
#include "tests/ui/display.h"
#include "tests/ui/gtk_call.h"

// The real window under a private X server: WebKitGTK loads the page from a
// local HTTP server, the resize route changes it, closing it ends the window
// mode.
namespace bd::ui {
namespace {

using namespace std::chrono_literals;

struct Geometry {
  int x = -1, y = -1, width = -1, height = -1;
  bool operator==(const Geometry&) const = default;
};

// The window as the X server has it (no window manager runs: the window is
// a child of the root window, at its own position).
Geometry Measure() {
  auto* window = static_cast<GtkWidget*>(core::wh.load());
  GdkWindow* shown = window != nullptr ? gtk_widget_get_window(window) : nullptr;
  if (shown == nullptr || !gdk_window_is_visible(shown)) return {};
  Geometry g;
  gdk_window_get_geometry(shown, &g.x, &g.y, &g.width, &g.height);
  return g;
}

// The geometry a window of that size has when centred on the 1280 x 1024 screen.
Geometry Centred(int width, int height) { return {(1280 - width) / 2, (1024 - height) / 2, width, height}; }

// The interface's file server: records what the window asks for.
class PageServer {
 public:
  PageServer() {
    server_.Get("/index.html", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        targets_.push_back(req.target);
      }
      res.set_content("<html><body>wallet</body></html>", "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~PageServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  bool WaitFor(const std::string& target, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mu_);
        for (const auto& t : targets_) {
          if (t == target) return true;
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> targets_;
};

// GET /api/v1/window/resize as the router hands it over; the answer's body.
std::string ResizeRoute(const char* w, const char* h) {
  api::Request r;
  r.method = "GET";
  r.query = {{"w", w}, {"h", h}};
  api::Writer answer;
  api::WindowResizeReq(answer, r);
  return answer.body;
}

// Closes the window the way its close button does, whatever the test got to.
gboolean CloseWindow(gpointer) {
  if (void* window = core::wh.load()) gtk_window_close(GTK_WINDOW(window));
  return G_SOURCE_REMOVE;
}

TEST(WebKitWindow, OpensThePageWithTheEditionsTitleAndSizeAndResizes) {
  BD_REQUIRE_DISPLAY();
  ASSERT_TRUE(ClaimGtkThread());
  PageServer page;
  config::IS_CHAT = false;
  config::COIN_ID = 6;
  // Nothing below may keep the test from ending.
  g_timeout_add_seconds(90, CloseWindow, nullptr);

  std::string title, answer;
  Geometry opened, resized, restored;
  bool loaded = false;
  std::atomic<bool> done{false};
  std::thread api([&] {
    loaded = page.WaitFor("/index.html?coin_id=6", 60s);
    uitest::WaitOnGtk([] { return Measure() == Centred(556, 900); }, 10s);
    opened = uitest::OnGtk<Geometry>(Measure);
    title = uitest::OnGtk<std::string>([] { return std::string(gtk_window_get_title(GTK_WINDOW(core::wh.load()))); });

    answer = ResizeRoute("800", "600");
    uitest::WaitOnGtk([] { return Measure() == Centred(800, 600); }, 10s);
    resized = uitest::OnGtk<Geometry>(Measure);

    ResizeRoute("0", "0");
    uitest::WaitOnGtk([] { return Measure() == Centred(556, 900); }, 10s);
    restored = uitest::OnGtk<Geometry>(Measure);

    // Should the GTK thread be gone, the window has closed already.
    static_cast<void>(RunOnGtkThread([] { CloseWindow(nullptr); }));
    done = true;
  });
  EXPECT_EQ(RunUI(SystemHost(), "", 1, page.port()), 0);
  // The thread may still wait for the GTK thread, should the window have
  // closed early.
  uitest::PumpUntil([&] { return done.load(); }, 60s);
  api.join();

  EXPECT_TRUE(loaded) << "the window did not load its page";
  EXPECT_EQ(title, "Brisel Desktop 24.01.23");
  EXPECT_EQ(opened, Centred(556, 900));
  EXPECT_EQ(answer, "{\"payload\":\"OK\",\"status\":\"success\"}\n");
  EXPECT_EQ(resized, Centred(800, 600));
  EXPECT_EQ(restored, Centred(556, 900));
  EXPECT_EQ(core::wh.load(), nullptr);
}

// Closes the window once it is on the screen; gives up after a minute.
gboolean CloseWhenShown(gpointer started) {
  auto elapsed = std::chrono::steady_clock::now() - *static_cast<std::chrono::steady_clock::time_point*>(started);
  if (elapsed > 60s) _exit(3);
  if (Measure().width <= 0) return G_SOURCE_CONTINUE;
  CloseWindow(nullptr);
  return G_SOURCE_REMOVE;
}

TEST(DoUIDeathTest, ClosingTheWindowEndsTheProgramWithZero) {
  BD_REQUIRE_DISPLAY();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!ClaimGtkThread()) _exit(4);
        static auto started = std::chrono::steady_clock::now();
        g_timeout_add(50, CloseWhenShown, &started);
        DoUI("", 1, 1);  // nothing listens on port 1: the page fails, the window stays
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DoUIDeathTest, WithoutADisplayTheMessageGoesToStandardErrorAndTheProgramEndsWithZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        DoUI("", 1, 3094);
      },
      ::testing::ExitedWithCode(0), "Alert: can't load webview2,please install webveiw2 runtime");
}

}  // namespace
}  // namespace bd::ui
