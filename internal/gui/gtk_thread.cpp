#include "internal/gui/gtk_thread.h"

#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <gtk/gtk.h>

namespace bd::gui {

namespace {

std::mutex mu;
bool claimed = false;  // guarded by mu
std::thread::id gtk_thread_id;  // guarded by mu; meaningful once claimed

perror::Error NoDisplay() {
  const char* display = std::getenv("DISPLAY");
  std::string text = "GTK cannot open a display";
  if (display != nullptr && *display != '\0') text += std::string(" (DISPLAY=") + display + ")";
  return perror::Plain(text);
}

// Initialises GTK on the calling thread. mu is held, by this thread or by
// the one that waits for this thread's answer.
bool InitHere() {
  // GTK would otherwise switch the whole process to the user's locale, and
  // numbers that other threads print (logs, JSON, file names) would change
  // their decimal point with it.
  gtk_disable_setlocale();
  if (!gtk_init_check(nullptr, nullptr)) return false;
  claimed = true;
  gtk_thread_id = std::this_thread::get_id();
  return true;
}

// Starts the thread that owns GTK when nobody does; mu is held.
perror::Result<> StartOwnThread() {
  std::promise<bool> ready;
  auto started = ready.get_future();
  // The thread lives as long as the process: GTK cannot be shut down.
  try {
    std::thread([&ready] {
      bool ok = InitHere();
      ready.set_value(ok);
      if (ok) gtk_main();
    }).detach();
  } catch (const std::system_error& e) {
    return perror::FailPlain(std::string("no thread for GTK: ") + e.what());
  }
  if (!started.get()) return perror::Fail(NoDisplay());
  return {};
}

// The functions for the GTK thread, in order. They are handed over under a
// lock of our own rather than through GLib's, so that what a caller wrote
// before is visibly published to the function (and to the race checker).
std::mutex queue_mu;
std::deque<std::function<void()>> queue;  // guarded by queue_mu

// One function per idle call, so that a long queue never starves the
// window's drawing and input.
gboolean RunNext(gpointer) {
  std::function<void()> fn;
  {
    std::lock_guard lock(queue_mu);
    if (queue.empty()) return G_SOURCE_REMOVE;
    fn = std::move(queue.front());
    queue.pop_front();
  }
  fn();
  return G_SOURCE_REMOVE;
}

}  // namespace

perror::Result<> ClaimGtkThread() {
  std::lock_guard lock(mu);
  if (claimed) {
    if (gtk_thread_id == std::this_thread::get_id()) return {};
    return perror::FailPlain("GTK runs on another thread already");
  }
  if (!InitHere()) return perror::Fail(NoDisplay());
  return {};
}

perror::Result<> RunOnGtkThread(std::function<void()> fn) {
  {
    std::lock_guard lock(mu);
    if (!claimed) {
      if (auto r = StartOwnThread(); !r) return r;
    }
  }
  {
    std::lock_guard lock(queue_mu);
    queue.push_back(std::move(fn));
  }
  // The default main context is the one the GTK thread's loop iterates.
  g_idle_add_full(G_PRIORITY_DEFAULT, RunNext, nullptr, nullptr);
  return {};
}

}  // namespace bd::gui
