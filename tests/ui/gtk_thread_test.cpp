#include "internal/ui/gtk_thread.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "tests/ui/display.h"

namespace bd::ui {
namespace {

using namespace std::chrono_literals;

std::atomic<bool> destroyed{false};
std::atomic<bool> looping{false};

// Something a callback of the GTK loop uses, made before the loop starts
// and destroyed, slowly, by the process's exit.
struct UsedByTheLoop {
  ~UsedByTheLoop() {
    destroyed = true;
    std::this_thread::sleep_for(300ms);
  }
};

// Every millisecond on the GTK thread; ends the process with status 4 when
// what it uses has been destroyed under it.
gboolean Use(gpointer) {
  looping = true;
  if (destroyed) _exit(4);
  return G_SOURCE_CONTINUE;
}

// The thread that a dialog without a window starts for GTK runs its loop
// until the process exits; the exit ends that loop before it destroys what
// the loop may use.
TEST(GtkThreadDeathTest, TheExitEndsTheLoopBeforeItDestroysWhatTheLoopUses) {
  BD_REQUIRE_DISPLAY();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static UsedByTheLoop used;
        if (!RunOnGtkThread([] { g_timeout_add(1, Use, nullptr); })) _exit(2);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!looping) {
          if (std::chrono::steady_clock::now() > deadline) _exit(3);
          std::this_thread::sleep_for(1ms);
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace bd::ui
