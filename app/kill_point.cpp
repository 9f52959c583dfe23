#include "app/kill_point.h"

#ifdef BD_KILL_POINTS
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tests/support/fault_env.h"
#include "internal/logger/logger.h"
#endif

namespace bd::app {

#ifdef BD_KILL_POINTS

namespace {

struct KillPoint {
  std::string op, part;
  int n = 1;
};

// "<op>:<part>[:<n>]"; none for anything else.
std::optional<KillPoint> Parse(const std::string& spec) {
  const size_t a = spec.find(':');
  if (a == std::string::npos || a == 0) return std::nullopt;
  KillPoint k{spec.substr(0, a), spec.substr(a + 1), 1};
  if (const size_t b = k.part.rfind(':'); b != std::string::npos) {
    const std::string count = k.part.substr(b + 1);
    if (!count.empty() && count.find_first_not_of("0123456789") == std::string::npos) {
      k.n = std::stoi(count);
      k.part.resize(b);
    }
  }
  return k;
}

}  // namespace

void InstallKillPoint() {
  const char* spec = std::getenv("BD_KILL_POINT");
  if (spec == nullptr) return;
  const auto point = Parse(spec);
  if (!point) return;
  // The rule is copied for every call it judges: what it counts lives
  // beside it.
  struct Count {
    std::mutex mu;
    int seen = 0;
    int last = 0;
  };
  static files::FaultEnv env;
  env.SetRule([k = *point, count = std::make_shared<Count>()](files::Op op, int call, const files::Path& path) {
    if (k.op != files::OpName(op) || path.string().find(k.part) == std::string::npos) return false;
    std::lock_guard lock(count->mu);
    // A rename or a copy shows the rule both of its paths, with one count.
    if (call == count->last) return false;
    count->last = call;
    if (++count->seen == k.n) {
      logger::L({}).Errorf("Killed at the file operation %s %s", k.op, path.string());
      logger::Flush();
      ::kill(::getpid(), SIGKILL);
    }
    return false;
  });
  static files::ScopedEnv installed(env);
}

#else

void InstallKillPoint() {}

#endif

}  // namespace bd::app
