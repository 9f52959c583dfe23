#pragma once

#include <chrono>

#include "internal/config/constants.h"
#include "internal/logger/logger.h"
#include "internal/monitor/periodic.h"

// The coin-server monitor: echoes every server at its primary address, at
// start-up and then every ten minutes, excludes from KolvaList the servers
// that did not answer or answered far slower than the rest, and re-admits
// every other one. New server agents copy the active entries, so the next
// operation leaves the excluded servers out.
//
// At start-up only, when no server answers over TCP, it turns HTTP_MODE on
// and echoes once more; later passes never change the transport.
namespace bd::monitor {

struct MonitorOptions {
  // The wait between two periodic passes (tests shorten it).
  std::chrono::milliseconds period{std::chrono::seconds(config::MONITOR_PERIOD)};
};

// One monitor: the start-up pass and the periodic loop, which Stop ends.
class Monitor {
 public:
  explicit Monitor(MonitorOptions options = {});
  ~Monitor();  // Stop()
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // RunMonitorTask: admits every server, runs the start-up pass on the
  // calling thread (DoMonitorLocalTask with USE_LOCAL_KOLVAS, else
  // DoMonitorWrapTask), logs the list and starts the periodic loop.
  void Start();
  // Ends the loop and joins it; a pass that is running is finished first.
  // Idempotent.
  void Stop();

 private:
  const MonitorOptions options_;
  logger::Context ctx_;
  Periodic loop_;
};

// The program's entry: starts the process-wide monitor (once; a second call
// does nothing) and returns after its start-up pass. StopMonitor ends it.
void RunMonitorTask(MonitorOptions options = {});
void StopMonitor();

// One pass: echo every server at its primary address (excluded ones too),
// cut the slow ones, rewrite the active entries under the list's mutex and
// log the list.
void DoMonitorTask(const logger::Context& ctx);
// The start-up pass over the guardians' list, with the switch to HTTP mode
// when no server is active after it.
void DoMonitorWrapTask(const logger::Context& ctx);
// The start-up pass over the private list: no switch.
void DoMonitorLocalTask(const logger::Context& ctx);
// Logs "Connections to the KOLVA updated: " and one letter per server: "p"
// for one that is active at its primary address, "-" for one excluded.
void ShowKolvaList(const logger::Context& ctx);

}  // namespace bd::monitor
