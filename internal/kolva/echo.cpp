/*
 * Sends every server an empty request and reports who answered and how fast. CallServers collects
 * a status and a time per server, with EchoSuccessFunction deciding the status of an answer, and
 * Run derives its output from those two arrays.
 */
#include "internal/kolva/echo.h"

#include "internal/kolva/command_call.h"
#include "internal/kolva/commands.h"

namespace bd::kolva {

nlohmann::ordered_json EchoOutput::Json() const {
  nlohmann::ordered_json j;
  j["online"] = Online;
  j["pownstring"] = PownString;
  j["pownarray"] = PownArray;
  j["latencies"] = Latencies;
  return j;
}

std::pair<Verdict, std::monostate> Echo::EchoSuccessFunction(const logger::Context& ctx, std::span<brisel::Brisel>,
                                                             const packet::Response& response) const {
  if (response.Header.Status == RESPONSE_STATUS_SUCCESS) return {config::KOLVA_STATUS_PASS, {}};
  logger::L(ctx).Errorf("Kolva%d Invalid Status %d", response.Header.KolvaID, response.Header.Status);
  return {config::KOLVA_STATUS_ERROR, {}};
}

EchoOutput Echo::Run(const logger::Context& ctx) {
  // An echo only counts who answers: it has no quorum.
  const Call call{.group = COMMAND_GROUP_STATUS,
                  .command = COMMAND_ECHO,
                  .bodyFor = [](int) { return packet::Bytes{}; },
                  .quorum = std::nullopt};
  // The coin list is empty because an echo concerns no coins; only the per-server statuses carry
  // the outcome.
  const auto answers = CallServers(ctx, call, {}, Bind(this, &Echo::EchoSuccessFunction));

  EchoOutput out;
  out.PownArray = answers.statuses;
  // The letters and the online count both come from PownArray, so it has to be filled first.
  out.PownString = GetPownStringFromStatusArray(out.PownArray);
  out.Online = CountValid(out.PownArray);
  out.Latencies = answers.requestTimes;
  return out;
}

}  // namespace bd::kolva
