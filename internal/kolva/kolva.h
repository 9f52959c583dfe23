#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/kolva/detection_agent.h"
#include "internal/kolva/result.h"
#include "internal/logger/logger.h"
#include "internal/packet/request.h"
#include "internal/tasks/progress.h"

// The twenty-five server agents of one operation, with the time-out rule of
// the commands and the parallel fan-out of one prepared request per server.
namespace bd::kolva {

class KOLVA {
 public:
  int TotalNumber = config::TOTAL_KOLVA_NUMBER;
  // Entry i talks to server i.
  std::vector<DetectionAgent> DetectionAgents;
  // Base time-outs in ms by command code; codes not here use 10000.
  std::map<uint16_t, int64_t> BaseTimeouts;

  // Healthy when 13 or more servers of the process-wide list are active;
  // the text has "p" for an active server and "n" for an excluded one.
  std::pair<bool, std::string> IsHealthy(const logger::Context& ctx) const;

  // The command's base times its multiplier (ECHO_TIMEOUT_MULT for Echo,
  // DEFAULT_TIMEOUT_MULT otherwise, per cent) in single precision, cut
  // toward zero; 10000 for a code that has no name; never below 1 ms.
  int64_t CalcTimeout(uint16_t code) const;

  // Sends request i to server i for every targeted server (all 25 without a
  // target list), in parallel or, in serial mode, one after another in index
  // order, and waits until every targeted agent has reported. Returns 25
  // results in server order; untargeted servers have ErrCode 3.
  std::vector<Result> SendRequestToSpecificKSCommon(const logger::Context& ctx,
                                                    std::vector<packet::RequestPacket> requests,
                                                    const std::optional<std::vector<int>>& targets = std::nullopt);
};

// 25 agents made in index order, each with its address copied then.
KOLVA New(tasks::ProgressChannel progressChannel);

}  // namespace bd::kolva
