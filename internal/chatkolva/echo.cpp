/*
 * Sends every server its own request and turns the answers into a verdict array, which then gives
 * the online count and the letter string; the latencies come straight from the raw results.
 */
#include "internal/chatkolva/echo.h"

#include "internal/chatkolva/commands.h"

namespace bd::chatkolva {

nlohmann::ordered_json EchoOutput::Json() const {
  nlohmann::ordered_json j;
  j["online"] = Online;
  j["pownstring"] = PownString;
  j["pownarray"] = PownArray;
  j["latencies"] = Latencies;
  return j;
}

EchoOutput Echo::Run(const logger::Context& ctx) {
  logger::L(ctx).Debug("Echoing");
  Requests requests;
  for (int i = 0; i < kServers; ++i) requests[i] = EchoRequest(i);
  const auto results = servant_.Kolva.SendRequestToSpecificKSCommon(ctx, std::move(requests), 0, std::nullopt, false);
  const Processed p =
      servant_.ProcessGenericResponses(ctx, {}, results, servant_.Parser(&Servant::EchoSuccessFunction));
  EchoOutput out;
  // Each time is placed by the result's own index, not by its position in the list; an index
  // outside the array is skipped, and its entry stays 0.
  for (const Result& r : results) {
    if (r.Index >= 0 && r.Index < kServers) out.Latencies[r.Index] = r.RequestTime;
  }
  out.PownArray = p.statuses;
  out.Online = static_cast<int>(std::count(p.statuses.begin(), p.statuses.end(), config::KOLVA_STATUS_PASS));
  out.PownString = GetPownStringFromStatusArray(p.statuses);
  return out;
}

}  // namespace bd::chatkolva
