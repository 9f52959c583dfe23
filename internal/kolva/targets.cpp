/*
 * Steers calls by the agents' addresses: an agent whose ActiveURL is empty contacts no server.
 * OnlyTo changes just the servant it is given, while ReechoExcluded puts servers back into the
 * shared KolvaList.
 */
#include "internal/kolva/targets.h"

#include "internal/kolva/echo.h"
#include "internal/kolva/kolva_list.h"

namespace bd::kolva {

void OnlyTo(Servant& servant, const ServerSet& to) {
  for (auto& agent : servant.Kolva.DetectionAgents) {
    if (agent.index >= 0 && agent.index < kServers && !to[agent.index]) agent.ActiveURL.clear();
  }
}

int ReechoExcluded(const logger::Context& ctx) {
  const auto active = KolvaList.ActiveAddresses();
  const auto primary = KolvaList.PrimaryList();
  ServerSet excluded{};
  bool any = false;
  for (int i = 0; i < kServers; ++i) {
    // Excluded means no active address but a known primary one; without a primary there is nothing
    // to echo.
    excluded[i] = active[i].empty() && static_cast<size_t>(i) < primary.size() && !primary[i].empty();
    any = any || excluded[i];
  }
  if (!any) return 0;
  Echo echo(NewServant(nullptr));
  for (auto& agent : echo.Kolva.DetectionAgents) {
    const int i = agent.index;
    // The other agents are blanked, so the echo asks only the excluded servers.
    agent.ActiveURL = i >= 0 && i < kServers && excluded[i] ? primary[i] : std::string();
  }
  const EchoOutput out = echo.Run(ctx);
  int back = 0;
  for (int i = 0; i < kServers; ++i) {
    if (!excluded[i] || out.PownArray[i] != config::KOLVA_STATUS_PASS) continue;
    KolvaList.SetActive(i, true);
    ++back;
  }
  if (back > 0) logger::L(ctx).Infof("%d servers the monitor had excluded answer again", back);
  return back;
}

}  // namespace bd::kolva
