/*
 * Decides which chat servers are usable by echoing them and editing the shared ChatLists. A pass
 * activates every entry, runs the echo, has the latency rule judge the answers and then
 * deactivates the entries that failed. ChatMonitor runs one such pass on the caller's thread and
 * repeats it from a periodic loop, while a mutex-guarded pointer holds the process-wide instance.
 */
#include "internal/monitor/chat_monitor.h"

#include <memory>
#include <mutex>

#include "internal/chatkolva/echo.h"
#include "internal/chatkolva/server_lists.h"
#include "internal/config/config.h"
#include "internal/monitor/latency.h"

namespace bd::monitor {

namespace {

using chatkolva::ChatLists;

void ActivateAll() {
  for (int i = 0; i < chatkolva::kServers; ++i) ChatLists.SetActive(i, true);
}

// The echo of the chat servers at their primary addresses, and the
// exclusion of those that failed it or were far slower than the rest.
void EchoAndExclude(const logger::Context& ctx) {
  const auto& log = logger::L(ctx);
  // Comes before NewServant, which copies the active entries; otherwise a server excluded by an
  // earlier pass would not be echoed and could not come back.
  ActivateAll();
  chatkolva::Echo echo(chatkolva::NewServant(nullptr));
  const chatkolva::EchoOutput out = echo.Run(ctx);
  const kolva::StatusArray statuses = UpdatePownArrayCommon(ctx, out.PownArray, out.Latencies, true);
  for (int i = 0; i < chatkolva::kServers; ++i) {
    log.Debugf("k%d was set ok %s", i, ChatLists.PrimaryAddress(i));
    // A server that answered too slowly has had its status changed to no response by now, so this
    // one comparison catches slow and failed servers alike.
    if (statuses[i] != config::KOLVA_STATUS_PASS) {
      log.Debugf("No k%d available", i);
      ChatLists.SetActive(i, false);
    }
  }
}

std::mutex chatMonitorMu;
std::unique_ptr<ChatMonitor> processChatMonitor;

}  // namespace

std::string ShowChatKolvaList(const logger::Context& ctx) {
  std::string letters;
  for (const auto& a : ChatLists.ActiveAddresses()) letters += a.empty() ? '-' : 'p';
  const auto& log = logger::L(ctx);
  log.Debug("KolvaChosen after Monitor: 'p' - pass, '-' - discarded");
  log.Debug(letters);
  return letters;
}

void DoMonitorChatTask(const logger::Context& ctx) {
  const auto& log = logger::L(ctx);
  log.Debug("Running Monitor Echo");
  log.Debug("Pinging Primary Servers");
  EchoAndExclude(ctx);
  log.Debug("Finished Monitor Echo");
  ShowChatKolvaList(ctx);
}

void DoMonitorChatLocalTask(const logger::Context& ctx) {
  const auto& log = logger::L(ctx);
  log.Debug("Running Monitor of Local Kolva servers Echo");
  log.Debug("Pinging Chat Servers");
  EchoAndExclude(ctx);
  log.Debug("Finished Monitor Echo");
  ShowChatKolvaList(ctx);
}

void ChatMonitor::Start() {
  if (loop_.Running()) return;
  ctx_ = logger::SetContext({}, "SysEchoMonitor");
  const auto& log = logger::L(ctx_);
  log.Debug("Running Monitor Task");
  // The list is reset here and again inside the pass.
  ActivateAll();
  if (config::USE_LOCAL_KOLVAS.load()) {
    log.Debug("Running Monitor for Local KOLVA servers");
    DoMonitorChatLocalTask(ctx_);
  } else {
    DoMonitorChatTask(ctx_);
  }
  const auto active = ChatLists.ActiveAddresses();
  for (int i = 0; i < chatkolva::kServers; ++i) log.Debugf("ichat=%d %s", i, active[i].empty() ? std::string("none") : active[i]);
  loop_.Start(options_.period, [this] {
    DoMonitorChatTask(ctx_);
    // An empty std::function throws when called. The hook does not follow the first pass, which
    // ran above outside this loop.
    if (afterPass_) afterPass_(ctx_);
  });
  log.Debug("Monitor Chat Task Launched");
}

void RunMonitorChatTask(MonitorOptions options, AfterChatPass afterPass) {
  // Held through Start, first pass included, so a concurrent second call waits for that pass and
  // then finds the monitor in place.
  std::lock_guard lock(chatMonitorMu);
  if (processChatMonitor) return;
  processChatMonitor = std::make_unique<ChatMonitor>(options, std::move(afterPass));
  processChatMonitor->Start();
}

void StopMonitorChat() {
  std::unique_ptr<ChatMonitor> stopping;
  {
    std::lock_guard lock(chatMonitorMu);
    // The move leaves the pointer null, so a later RunMonitorChatTask can start a new monitor. The
    // old one is destroyed after the lock is released, and its Stop does not hold up other callers
    // of the mutex.
    stopping = std::move(processChatMonitor);
  }
  stopping.reset();
}

}  // namespace bd::monitor
