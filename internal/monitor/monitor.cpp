/*
 * Turns echo results into the list of servers that requests may use. A pass copies the primary
 * addresses, echoes them without holding the list's mutex, puts the result through the latency
 * rule and then rewrites the active entries in one locked step. The first pass runs on the thread
 * that starts the monitor and may move the program to HTTP; the loop's thread repeats the plain
 * pass only after that one is over.
 */
#include "internal/monitor/monitor.h"

#include <memory>

#include "internal/config/config.h"
#include "internal/kolva/echo.h"
#include "internal/kolva/kolva_list.h"
#include "internal/kolva/servant.h"
#include "internal/monitor/latency.h"

namespace bd::monitor {

namespace {

constexpr int kServers = config::TOTAL_KOLVA_NUMBER;

// The entry refers to its primary address and that address is a real one:
// a list that start-up could not fill has empty primaries, which no agent
// can dial.
bool ActiveLocked(int i) {
  // The caller holds KolvaList.Mutex: both lists are read here without locking.
  const auto& list = kolva::KolvaList;
  return list.ActiveKolvaList[i] && static_cast<size_t>(i) < list.PrimaryKolvaList.size() &&
         !list.PrimaryKolvaList[i].empty();
}

// An admitted server with an empty primary counts too, so a list that was never filled gives
// kServers and leads DoMonitorWrapTask to HTTP.
int CountExcluded() {
  std::lock_guard lock(kolva::KolvaList.Mutex);
  int excluded = 0;
  for (int i = 0; i < kServers; ++i) excluded += ActiveLocked(i) ? 0 : 1;
  return excluded;
}

void LogActiveEntries(const logger::Context& ctx) {
  const auto active = kolva::KolvaList.ActiveAddresses();
  for (int i = 0; i < kServers; ++i) {
    logger::L(ctx).Debugf("i=%d %s", i, active[i].empty() ? std::string("none") : active[i]);
  }
}

std::mutex processMu;
std::unique_ptr<Monitor> processMonitor;

}  // namespace

void ShowKolvaList(const logger::Context& ctx) {
  std::string letters;
  {
    std::lock_guard lock(kolva::KolvaList.Mutex);
    for (int i = 0; i < kServers; ++i) letters += ActiveLocked(i) ? 'p' : '-';
  }
  logger::L(ctx).Infof("Connections to the KOLVA updated: %s", letters);
}

void DoMonitorTask(const logger::Context& ctx) {
  kolva::Echo echo(kolva::NewServant(nullptr));
  // Excluded servers are echoed too, so that they can come back.
  const auto primary = kolva::KolvaList.PrimaryList();
  for (int i = 0; i < kServers; ++i) {
    echo.Kolva.DetectionAgents[i].ActiveURL = static_cast<size_t>(i) < primary.size() ? primary[i] : std::string();
  }
  const kolva::EchoOutput result = echo.Run(ctx);
  const kolva::StatusArray statuses = UpdatePownArrayCommon(ctx, result, true);
  {
    // Locked only now: the echo waits on the network, and users of the list would wait with it.
    std::lock_guard lock(kolva::KolvaList.Mutex);
    // An error answer keeps its server: we will give it a chance to fix itself.
    for (int i = 0; i < kServers; ++i) {
      kolva::KolvaList.ActiveKolvaList[i] = statuses[i] != config::KOLVA_STATUS_NORESPONSE;
    }
  }
  ShowKolvaList(ctx);
}

void DoMonitorWrapTask(const logger::Context& ctx) {
  logger::L(ctx).Debug("Running Monitor Echo");
  DoMonitorTask(ctx);
  if (config::HTTP_MODE.load()) return;
  const int excluded = CountExcluded();
  logger::L(ctx).Debugf("Echo failed servers %d", excluded);
  // One active server is enough to stay on TCP.
  if (excluded < kServers) return;
  logger::L(ctx).Debug("Switching to HTTP mode");
  config::HTTP_MODE = true;
  DoMonitorTask(ctx);
}

void DoMonitorLocalTask(const logger::Context& ctx) {
  logger::L(ctx).Debug("Running Monitor of Local Kolva servers Echo");
  DoMonitorTask(ctx);
}

Monitor::Monitor(MonitorOptions options) : options_(options) {}

Monitor::~Monitor() { Stop(); }

void Monitor::Start() {
  if (loop_.Running()) return;
  ctx_ = logger::SetContext({}, "SysEchoMonitor");
  kolva::KolvaList.ActivateAll();
  if (config::USE_LOCAL_KOLVAS.load()) {
    DoMonitorLocalTask(ctx_);
  } else {
    DoMonitorWrapTask(ctx_);
  }
  LogActiveEntries(ctx_);
  // Started last, so that ctx_ is set before the loop's thread reads it; the first periodic pass
  // comes one period later.
  loop_.Start(options_.period, [this] { DoMonitorTask(ctx_); });
}

void Monitor::Stop() { loop_.Stop(); }

void RunMonitorTask(MonitorOptions options) {
  // Held through the start-up pass: a concurrent second call waits for it, then finds the monitor
  // and returns.
  std::lock_guard lock(processMu);
  if (processMonitor) return;
  processMonitor = std::make_unique<Monitor>(options);
  processMonitor->Start();
}

void StopMonitor() {
  std::unique_ptr<Monitor> stopping;
  {
    std::lock_guard lock(processMu);
    // Taken out under the lock but destroyed after it: the destructor joins the loop, which can
    // last a whole pass, and processMu stays free meanwhile.
    stopping = std::move(processMonitor);
  }
  stopping.reset();
}

}  // namespace bd::monitor
