#include "internal/gui/gtk_thread.h"

#include <atomic>
#include <chrono>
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

// The thread that this module started to own GTK. Its loop goes on while
// the process exits, and the exit destroys the objects of the program and
// of its libraries that the loop's callbacks may still use: a callback
// that touches one then crashes the process in the middle of its exit,
// which may then never end (the crash report waits for the exiting thread).
// So the exit first ends the loop and waits for the thread to end.
struct OwnThread {
  std::thread::id id;
  std::promise<void> ended;
};
// Set once the thread runs its loop; never freed, as the exit may wait on it.
std::atomic<OwnThread*> own_thread{nullptr};

// How long the exit waits for the loop to end: a callback that blocks (a
// dialog's caller gone) must not hold the exit up for long.
constexpr auto kEndAtExit = std::chrono::seconds(5);

gboolean QuitLoop(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

void EndOwnThreadAtExit() {
  OwnThread* own = own_thread.load();
  if (own == nullptr || own->id == std::this_thread::get_id()) return;
  g_idle_add_full(G_PRIORITY_HIGH, QuitLoop, nullptr, nullptr);
  own->ended.get_future().wait_for(kEndAtExit);
}

// Starts the thread that owns GTK when nobody does; mu is held.
perror::Result<> StartOwnThread() {
  std::promise<bool> ready;
  auto started = ready.get_future();
  auto* own = new OwnThread;
  // The thread lives until the process exits: GTK cannot be shut down.
  try {
    std::thread([&ready, own] {
      own->id = std::this_thread::get_id();
      bool ok = InitHere();
      ready.set_value(ok);
      if (!ok) return;
      gtk_main();
      own->ended.set_value();
    }).detach();
  } catch (const std::system_error& e) {
    delete own;
    return perror::FailPlain(std::string("no thread for GTK: ") + e.what());
  }
  if (!started.get()) {
    delete own;  // the thread touches it no more
    return perror::Fail(NoDisplay());
  }
  // Registered after everything the loop has used so far was made, so that
  // it runs before any of that is destroyed.
  own_thread.store(own);
  std::atexit(EndOwnThreadAtExit);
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
