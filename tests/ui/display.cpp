#include "tests/ui/display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <gtk/gtk.h>

namespace bd::uitest {

namespace {

// The display number that Xvfb writes to `fd` once it accepts clients.
std::string ReadDisplayNumber(int fd) {
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char c = 0;
    if (read(fd, &c, 1) != 1) break;
    if (c == '\n') return number;
    number += c;
  }
  return {};
}

bool Launch() {
  int pipefd[2];
  if (pipe(pipefd) != 0) return false;
  const pid_t parent = getpid();
  const std::string fd = std::to_string(pipefd[1]);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Xvfb must not outlive the test, even when the test is killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    close(pipefd[0]);
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
           "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipefd[1]);
  std::string number = ReadDisplayNumber(pipefd[0]);
  close(pipefd[0]);
  if (number.empty()) {
    kill(pid, SIGKILL);
    return false;
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  return true;
}

// Points the environment at a fresh temporary home (HOME and the XDG
// folders), so GTK and the browser write nothing into the user's own.
std::filesystem::path UseTemporaryHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "bd-ui-home-XXXXXX").string();
  std::filesystem::path home = mkdtemp(pattern.data());
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
  return home;
}

}  // namespace

// Set for the processes that a test starts (death tests re-run the test
// binary): they use the display and home of the test that started them.
constexpr const char* kInheritedDisplay = "BD_TEST_XVFB_DISPLAY";

bool StartXvfb() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    const char* inherited = std::getenv(kInheritedDisplay);
    const char* display = std::getenv("DISPLAY");
    if (inherited != nullptr && display != nullptr && std::string(inherited) == display) {
      started = true;
      return;
    }
    static const std::filesystem::path home = UseTemporaryHome();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(home, ec);
    });
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("GTK_A11Y", "none", 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    started = Launch();
    if (started) setenv(kInheritedDisplay, std::getenv("DISPLAY"), 1);
  });
  return started;
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace bd::uitest
