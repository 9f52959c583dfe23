#include "app/kill_point.h"

#ifdef BD_KILL_POINTS
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tests/support/fault_env.h"
#include "internal/kolva/detection_agent.h"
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

[[noreturn]] void Die() {
  logger::Flush();
  ::kill(::getpid(), SIGKILL);
  std::abort();
}

// The network's point: the command's code, the request it ends at and the
// requests of the command sent so far.
struct SentPoint {
  uint8_t command = 0;
  int n = 1;
  std::atomic<int> seen{0};
};
SentPoint sentPoint;

void OnRequestSent(uint8_t command) {
  if (command != sentPoint.command) return;
  const int seen = sentPoint.seen.fetch_add(1) + 1;
  if (seen != sentPoint.n) return;
  logger::L({}).Errorf("Killed after request %d of command %d was sent", seen, command);
  Die();
}

void InstallSentPoint(const KillPoint& k) {
  if (k.part.empty() || k.part.size() > 3 || k.part.find_first_not_of("0123456789") != std::string::npos) return;
  const int code = std::stoi(k.part);
  if (code > 255) return;
  sentPoint.command = static_cast<uint8_t>(code);
  sentPoint.n = k.n;
  kolva::SetRequestSentHook(OnRequestSent);
}

}  // namespace

void InstallKillPoint() {
  const char* spec = std::getenv("BD_KILL_POINT");
  if (spec == nullptr) return;
  const auto point = Parse(spec);
  if (!point) return;
  if (point->op == "send") {
    InstallSentPoint(*point);
    return;
  }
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
      Die();
    }
    return false;
  });
  static files::ScopedEnv installed(env);
}

#else

void InstallKillPoint() {}

#endif

}  // namespace bd::app
