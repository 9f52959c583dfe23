/*
 * Builds the server agents of one operation and fans prepared requests out to them, one thread per
 * targeted server. Each agent gets its command's time-out and name before its thread copies it,
 * and the replies travel through one shared queue into a vector indexed by server. The health
 * check reads only the process-wide address list, not the agents.
 */
#include "internal/kolva/kolva.h"

#include <memory>
#include <thread>

#include "internal/config/config.h"
#include "internal/kolva/commands.h"
#include "internal/kolva/kolva_list.h"

namespace bd::kolva {

namespace {
constexpr int64_t kEchoBaseTimeoutMs = 4000;
}  // namespace

KOLVA New(tasks::ProgressChannel progressChannel) {
  KOLVA k;
  k.BaseTimeouts[COMMAND_ECHO] = kEchoBaseTimeoutMs;
  for (int i = 0; i < k.TotalNumber; ++i) k.DetectionAgents.push_back(NewDetectionAgent(i, progressChannel));
  return k;
}

std::pair<bool, std::string> KOLVA::IsHealthy(const logger::Context& ctx) const {
  const auto active = KolvaList.ActiveAddresses();
  std::string text;
  int count = 0;
  for (const auto& a : active) {
    // Only the address text is examined, so an active server with an empty address also counts as
    // "n".
    text += a.empty() ? 'n' : 'p';
    if (!a.empty()) ++count;
  }
  const auto& log = logger::L(ctx);
  log.Debugf("KOLVA health %s: %d active", text, count);
  if (count >= config::MIN_QUORUM_COUNT) return {true, text};
  log.Errorf("Connection to the KOLVA is not healthy: %s", text);
  return {false, text};
}

int64_t KOLVA::CalcTimeout(uint16_t code) const {
  // A code without a name gets the default unscaled, whatever the multipliers are. A named code
  // without a base of its own starts from the same default but is scaled: at 150 per cent, 10000
  // ms becomes 15000, and Echo's 4000 becomes 6000.
  if (!CommandNames().contains(code)) return config::DEFAULT_BASE_TIMEOUT_MS;
  const auto base = BaseTimeouts.find(code);
  const int64_t baseMs = base == BaseTimeouts.end() ? config::DEFAULT_BASE_TIMEOUT_MS : base->second;
  const int64_t mult = code == COMMAND_ECHO ? config::ECHO_TIMEOUT_MULT.load() : config::DEFAULT_TIMEOUT_MULT.load();
  return config::ScaleTimeout(baseMs, mult);
}

std::vector<Result> KOLVA::SendRequestToSpecificKSCommon(const logger::Context& ctx,
                                                         std::vector<packet::RequestPacket> requests,
                                                         const std::optional<std::vector<int>>& targets) {
  const auto& log = logger::L(ctx);
  std::vector<bool> targeted(TotalNumber, !targets.has_value());
  if (targets) {
    std::string list;
    for (int t : *targets) {
      list += std::to_string(t) + " ";
      // Flags make a server named twice get one request, and an index outside the range is
      // dropped.
      if (t >= 0 && t < TotalNumber) targeted[t] = true;
    }
    log.Debugf("Target KOLVAs: %s", list);
  }
  // A server without a prepared request cannot be asked.
  for (int i = 0; i < TotalNumber; ++i) {
    if (static_cast<size_t>(i) >= requests.size()) targeted[i] = false;
  }
  std::vector<int> order;
  for (int i = 0; i < TotalNumber; ++i) {
    if (!targeted[i]) continue;
    order.push_back(i);
    const uint16_t code = requests[i].Header.CM;
    // This must precede the thread's start, because the thread works on a copy of the agent made
    // at that moment.
    DetectionAgents[i].SetTimeout(CalcTimeout(code));
    DetectionAgents[i].SetContext(CommandName(code));
  }
  log.Debugf("Sending requests to %d KOLVAs", order.size());
  const bool serial = config::SERIAL_MODE.load();
  log.Debugf("Serial mode: %s", serial ? "on" : "off");

  std::vector<Result> results;
  // Each slot starts as skipped, so a server that was not asked, or whose report never reaches
  // take, still has an entry at its own index.
  for (int i = 0; i < TotalNumber; ++i) results.push_back(FailedResult(i, config::REMOTE_RESULT_ERROR_SKIPPED));

  // Each thread owns copies of its agent and request and shares the queue,
  // so nothing it touches can go away under it.
  auto queue = std::make_shared<ResultQueue>();
  std::vector<std::thread> threads;
  auto take = [&] {
    // Parallel replies arrive in any order, so the reply's own index picks the slot.
    if (auto r = queue->Take(); r && r->Index >= 0 && r->Index < TotalNumber) results[r->Index] = std::move(*r);
  };
  for (int i : order) {
    auto request = std::make_shared<const packet::RequestPacket>(std::move(requests[i]));
    threads.emplace_back([ctx, agent = DetectionAgents[i], request, queue] {
      agent.SendRequest(ctx, *request, *queue, true);
    });
    // Taking one report before the next thread starts is what makes serial mode sequential.
    if (serial) take();
  }
  if (!serial) {
    for (size_t n = 0; n < order.size(); ++n) take();
  }
  queue->Close();
  // Destroying a thread that is still joinable would terminate the process.
  for (auto& t : threads) t.join();
  return results;
}

}  // namespace bd::kolva
