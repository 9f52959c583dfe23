/*
 * Opens a web address in the user's browser by starting xdg-open. OpenBrowser passes an address on
 * after CheckBrowserURL has accepted its form, whereas StartXdgOpen takes its target as given, so
 * whoever calls it directly must vet the target first. A detached thread normally waits for the
 * child, so a success means that xdg-open was started; how it ended goes to the log.
 */
#include "internal/ui/browser.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace bd::ui {

namespace {

// Folds the case of `text` alone, so `prefix` must be in lower case. The cast is needed because
// std::tolower is undefined for negative char values.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// Waits for xdg-open, which ends once it has handed the URL on.
void Reap(logger::Context ctx, pid_t pid) {
  int status = 0;
  // A signal can interrupt the wait. Without another try the child would stay a zombie and the
  // untouched status 0 would read as success.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // A child ended by a signal has no exit code and is logged as -1.
    logger::L(ctx).Errorf("xdg-open failed with status %d", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
}

}  // namespace

std::optional<perror::Error> CheckBrowserURL(std::string_view url) {
  std::string_view rest;
  if (StartsWithNoCase(url, "https://")) {
    rest = url.substr(8);
  } else if (StartsWithNoCase(url, "http://")) {
    rest = url.substr(7);
  } else {
    return perror::Plain("must be an http or https URL");
  }
  if (rest.empty() || rest.find_first_of("/?#:@") == 0) {
    return perror::Plain("must be an http or https URL");
  }
  for (unsigned char c : url) {
    // Refuses blanks, line breaks and other control characters. As unsigned values the bytes of
    // UTF-8 letters lie above 0x7F and pass; as signed ones they would be negative and fail the
    // first test.
    if (c <= 0x20 || c == 0x7F) return perror::Plain("must be an http or https URL");
  }
  return std::nullopt;
}

perror::Result<> OpenBrowser(const logger::Context& ctx, const std::string& url) {
  if (auto refused = CheckBrowserURL(url)) {
    return perror::Fail(perror::ERROR_INTERNAL, "Refused to open the URL: " + refused->Text());
  }
  return StartXdgOpen(ctx, url);
}

perror::Result<> StartXdgOpen(const logger::Context& ctx, const std::string& target) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The browser may outlive the wallet: it must not inherit the wallet's
  // sockets and files, or the API port would stay taken after the wallet ends.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // The actions run in the order they were added, so this comes after the closing of descriptor 3
  // and up. Standard output and standard error stay shared with the wallet.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::string program = "xdg-open";
  // argv wants writable text, hence the copies. No shell splits the target: it arrives as one
  // argument.
  std::string argument = target;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number and does not report it through errno.
  if (rc != 0) {
    std::string why = std::error_code(rc, std::generic_category()).message();
    logger::L(ctx).Errorf("Failed to start xdg-open: %s", why);
    return perror::Fail(perror::ERROR_INTERNAL, "Failed to start the system browser: " + why);
  }
  try {
    std::thread(Reap, ctx, pid).detach();
  } catch (const std::system_error&) {
    Reap(ctx, pid);  // no thread to spare: wait here rather than leave a zombie
  }
  return {};
}

}  // namespace bd::ui
