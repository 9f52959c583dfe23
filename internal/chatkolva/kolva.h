#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/chatkolva/agent.h"
#include "internal/chatkolva/frame.h"
#include "internal/chatkolva/result.h"
#include "internal/logger/logger.h"
#include "internal/tasks/progress.h"

// The server set of one chat command operation: 25 agents, one per chat
// server, and the fan-out that sends each targeted request on a thread of
// its own, collects the answers under its waiting rules, sends a request
// once more when its server reports it damaged or out of order (status 31),
// and returns 25 results by server index.
//
// Waiting rules: in echo mode (codes 4 and 51) every answer is awaited, each
// bounded by its agent's time-out. Otherwise each wait for a next answer has
// a timer of its own: the command's first wait (its base time-out, 8000 ms
// without one; under 2000 ms it becomes 5000) until a good answer came, then
// NextWait. A good answer is an answer whose status is not one of a damaged
// or refused request. When a timer runs out the call stops waiting; agents
// still running are interrupted and their results dropped.
namespace bd::chatkolva {

// The wait for each next answer that every new server set starts with, in
// ms. Tests lengthen it, so that no answer is given up on a busy machine.
inline std::atomic<int64_t> NEXT_WAIT_MS{3000};
// The first wait of every call, in ms, in place of its command's; 0 keeps
// the command's. Tests lengthen it, so that no first answer is given up on
// a busy machine.
inline std::atomic<int64_t> FIRST_WAIT_MS{0};

class KOLVA {
 public:
  int TotalNumber = kServers;
  int SideSize = 5;
  // Agent i talks to server i.
  std::vector<std::shared_ptr<DetectionAgent>> DetectionAgents;
  // The list last given to SetPrivateActiveKolvaList.
  std::optional<std::vector<std::string>> PrivateActiveKolvaList;
  // Base time-outs in ms by command code.
  std::map<uint16_t, int64_t> BaseTimeouts;
  // The wait for each next answer once a good answer came, in ms.
  int64_t NextWait = NEXT_WAIT_MS.load();

  // The base (10000 ms for a code without one) times ECHO_TIMEOUT_MULT for
  // code 4, DEFAULT_TIMEOUT_MULT otherwise; 10000 for a code that is not a
  // command.
  int64_t CalcTimeout(uint16_t code) const;

  // Sends request i to every targeted server i (all 25 without a target
  // list) and returns 25 results by server index. Refuses the whole call,
  // with ErrCode 3 and the reason for all 25 and nothing sent, when a
  // targeted request is shorter than its header or too long to frame, its
  // code is not a command, or a target is not a server index.
  std::vector<Result> SendRequestToSpecificKSCommon(const logger::Context& ctx, Requests requests,
                                                    size_t expectedBodyLength,
                                                    const std::optional<std::vector<int>>& targets, bool websocket);
  std::vector<Result> SendRequest(const logger::Context& ctx, Requests requests, size_t expectedBodyLength) {
    return SendRequestToSpecificKSCommon(ctx, std::move(requests), expectedBodyLength, std::nullopt, false);
  }
  std::vector<Result> SendWSRequest(const logger::Context& ctx, Requests requests, size_t expectedBodyLength) {
    return SendRequestToSpecificKSCommon(ctx, std::move(requests), expectedBodyLength, std::nullopt, true);
  }
  std::vector<Result> SendRequestToSpecificKS(const logger::Context& ctx, Requests requests,
                                              size_t expectedBodyLength, const std::vector<int>& targets,
                                              bool websocket) {
    return SendRequestToSpecificKSCommon(ctx, std::move(requests), expectedBodyLength, targets, websocket);
  }

  // At least n further bytes of server i's answer from its open TCP
  // connection (fewer when the stream ends), bounded by the request's read
  // deadline.
  Result ReadBytesFromDA(const logger::Context& ctx, int index, size_t n);

  // Agent i takes entry i of the list as its address, for every entry the
  // list has.
  void SetPrivateActiveKolvaList(const std::vector<std::string>& list);
};

// 25 agents whose addresses are the active entries of ChatLists now.
KOLVA New(tasks::ProgressChannel progressChannel);

}  // namespace bd::chatkolva
