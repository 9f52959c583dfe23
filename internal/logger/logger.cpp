/*
 * Keeps the process-wide logger and passes lines from its handles to the sink. Init checks the
 * folder and "main.log", then InstallGlobal publishes a new handle and closes the sink it
 * replaces. L and SetContext read the current handle through an atomic pointer without locking,
 * while InstallGlobal and Flush take the mutex to reach the sink. Handles derived by With or
 * ChangeDeep share the sink of their origin and do not move to a later one.
 */
#include "internal/logger/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <openssl/rand.h>

#include "internal/logger/sink.h"

namespace bd::logger {
namespace {

// Every process-wide handle ever installed. They are never destroyed, so a
// reference returned by L() stays valid after Shutdown or a second Init (the
// sink behind a retired handle is closed and writes nowhere).
struct Global {
  std::mutex mu;
  std::vector<std::unique_ptr<Ilogger>> retired;
  std::shared_ptr<Sink> sink;
  // Null or a handle owned by `retired`. The handles are allocated one by one, so growth of the
  // vector does not move them.
  std::atomic<const Ilogger*> current{nullptr};
};

Global& G() {
  static Global* g = new Global;  // never destroyed: threads may log during exit
  return *g;
}

const Ilogger& Nowhere() {
  static const Ilogger* n = [] {
    auto* l = new Ilogger;
    l->Ls = "\r\n";
    return l;
  }();
  return *n;
}

std::string OsError(std::string_view op, const std::filesystem::path& p, int err) {
  return std::string(op) + " " + p.string() + ": " + std::system_category().message(err);
}

}  // namespace

void Ilogger::Write(Level level, const std::source_location& loc, std::string_view message) const noexcept {
  if (!sink_) return;
  // The function is noexcept: an exception that got out would end the program.
  try {
    sink_->Write(level, has_caller_override_ ? caller_override_ : loc, fields_, message);
  } catch (...) {
    // A line that cannot be built or written is lost.
  }
}

Ilogger Ilogger::With(std::string_view /*key*/, std::string_view value) const {
  // Filled member by member, since a copy of *this would bring Ls along. The key is not stored.
  Ilogger l;
  l.sink_ = sink_;
  l.fields_ = fields_;
  l.fields_.emplace_back(value);
  l.has_caller_override_ = has_caller_override_;
  l.caller_override_ = caller_override_;
  return l;
}

Ilogger Ilogger::ChangeDeep(const std::source_location& caller) const {
  Ilogger l = *this;
  l.has_caller_override_ = true;
  l.caller_override_ = caller;
  return l;
}

void InstallGlobal(std::shared_ptr<Sink> sink) {
  auto& g = G();
  std::shared_ptr<Sink> old;
  {
    std::lock_guard lock(g.mu);
    const Ilogger* next = nullptr;
    if (sink) {
      auto l = std::make_unique<Ilogger>();
      l->sink_ = sink;
      l->Ls = "\r\n";
      next = l.get();
      g.retired.push_back(std::move(l));
    }
    // The old sink is taken out under the lock but closed after it, so that closing does not hold
    // up Flush or another install. Close must be called explicitly: retired handles still share
    // the sink, so dropping this pointer would not destroy it.
    old = std::exchange(g.sink, std::move(sink));
    // The release store pairs with the acquire loads in L and SetContext: a thread that sees the
    // new pointer also sees its sink_ and Ls set.
    g.current.store(next, std::memory_order_release);
  }
  if (old) old->Close();
}

perror::Result<> Init(const std::string& rootPath, bool needConsole) {
  return Init(rootPath, needConsole, Options{});
}

perror::Result<> Init(const std::string& rootPath, bool needConsole, Options options) {
  namespace fs = std::filesystem;
  const fs::path root(rootPath);
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) {
    // Saved at once, because later calls may change errno.
    int err = errno;
    if (err == ENOENT) return perror::Fail(perror::ERROR_DIRECTORY_NOT_EXIST, "Log directory doesn't exist");
    return perror::Fail(perror::ERROR_FILESYSTEM, "Failed to Stat() logdir: " + OsError("stat", root, err));
  }
  const fs::path main_log = root / "main.log";
  if (::stat(main_log.c_str(), &st) != 0) {
    int err = errno;
    if (err != ENOENT) {
      return perror::Fail(perror::ERROR_FILESYSTEM, "Failed to Stat() logfile: " + OsError("stat", main_log, err));
    }
    int fd = ::open(main_log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      return perror::Fail(perror::ERROR_FILESYSTEM,
                          "Failed to create empty logfile: " + OsError("open", main_log, errno));
    }
    ::close(fd);
    if (::stat(main_log.c_str(), &st) != 0) {
      return perror::Fail(perror::ERROR_FILESYSTEM,
                          "Failed to Stat() and Create() logfile: " + OsError("stat", main_log, errno));
    }
  }
  // Reached only after all checks passed, so a failed Init leaves the logger installed before it
  // in place.
  InstallGlobal(std::make_shared<Sink>(root, needConsole, std::move(options)));
  // Lines still buffered when the program ends by std::exit (every exit of
  // the program but a kill) are written out on the way.
  static std::once_flag at_exit;
  // Registered once however often Init runs; Flush looks up the sink when called, so it serves the
  // one installed at exit.
  std::call_once(at_exit, [] { std::atexit(Flush); });
  return {};
}

void Shutdown() { InstallGlobal(nullptr); }

void Flush() {
  std::shared_ptr<Sink> sink;
  {
    auto& g = G();
    std::lock_guard lock(g.mu);
    // The shared copy keeps the sink alive while it is flushed outside the lock.
    sink = g.sink;
  }
  if (sink) sink->Flush();
}

const Ilogger& L(const Context& ctx) {
  if (ctx.logger) return *ctx.logger;
  const Ilogger* g = G().current.load(std::memory_order_acquire);
  return g ? *g : Nowhere();
}

Context SetContext(const Context& ctx, std::string_view prefix) {
  const Ilogger* g = G().current.load(std::memory_order_acquire);
  if (!g) return ctx;
  // Built on the process-wide handle, not on ctx.logger: a second SetContext replaces the earlier
  // request ID instead of adding to it, and other fields of ctx are not carried over.
  return Context{std::make_shared<const Ilogger>(g->With("rqid", GenerateRequestID(prefix)))};
}

std::string GenerateRequestID(std::string_view prefix) {
  unsigned char bytes[6];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return "???";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id(prefix);
  id.push_back('-');
  // Two digits per byte, leading zero kept: 0x0f gives "0f", so the part after the dash has a
  // fixed length.
  for (unsigned char b : bytes) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 0x0f]);
  }
  return id;
}

}  // namespace bd::logger
