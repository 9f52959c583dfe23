#pragma once

#include <functional>
#include <string>

#include "internal/logger/logger.h"
#include "internal/monitor/monitor.h"
#include "internal/monitor/periodic.h"

// The chat-server monitor: at start-up and then every ten minutes it echoes
// the 25 chat servers at their primary addresses and leaves active in
// ChatLists only the servers that passed and did not answer much later than
// the others (the latency rule of the coin monitor). New chat server sets
// copy the active entries, and the WebSocket transport reads them again
// when it connects.
namespace bd::monitor {

// What runs on the monitor's thread after each periodic pass, with the
// monitor's context: the chat start-up's retry of the identity coin's
// check, which needs the servers the pass has just found.
using AfterChatPass = std::function<void(const logger::Context&)>;

class ChatMonitor {
 public:
  explicit ChatMonitor(MonitorOptions options = {}, AfterChatPass afterPass = {})
      : options_(options), afterPass_(std::move(afterPass)) {}
  ~ChatMonitor() { Stop(); }
  ChatMonitor(const ChatMonitor&) = delete;
  ChatMonitor& operator=(const ChatMonitor&) = delete;

  // RunMonitorChatTask: activates every entry, runs the first pass on the
  // calling thread (DoMonitorChatLocalTask with USE_LOCAL_KOLVAS, else
  // DoMonitorChatTask), logs the entries and starts the periodic loop, which
  // always runs the ordinary pass and then afterPass.
  void Start();
  void Stop() { loop_.Stop(); }

 private:
  const MonitorOptions options_;
  const AfterChatPass afterPass_;
  logger::Context ctx_;
  Periodic loop_;
};

// The program's chat monitor (once; a second call does nothing), and its end.
void RunMonitorChatTask(MonitorOptions options = {}, AfterChatPass afterPass = {});
void StopMonitorChat();

// One pass: every entry active while it runs, one echo of the primary
// addresses, then every server that did not pass or was too slow excluded.
void DoMonitorChatTask(const logger::Context& ctx);
// The first pass in the private-list mode. The chat lists of that mode
// come from the start-up, not from the seeds; the pass echoes them as the
// ordinary pass does, under its own log lines.
void DoMonitorChatLocalTask(const logger::Context& ctx);
// Logs, and returns, one letter per entry: "p" active, "-" excluded.
std::string ShowChatKolvaList(const logger::Context& ctx);

}  // namespace bd::monitor
