#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "internal/chatkolva/frame.h"
#include "internal/config/constants.h"

namespace bd::chatkolva {

// The outcome of one request to one chat server. ErrCode: 0 an answer that
// passed the transport's checks (Data holds it whole, header included), 1 no
// answer in time, 2 a failed exchange or an unusable answer, 3 not contacted.
struct Result {
  config::RequestResult ErrCode = config::REMOTE_RESULT_ERROR_SKIPPED;
  std::string Message;  // "OK" with ErrCode 0; why a request was refused
  int Index = 0;
  Bytes Data;
  int64_t RequestTime = 0;  // ms from before the dial to the whole answer; 0 unless ErrCode 0
};

// Where the agents of one call leave their results. A put never waits, so
// an agent whose answer comes after the fan-out stopped listening is never
// held; the fan-out's waits are bounded by their own time-outs.
class ResultQueue {
 public:
  void Put(Result r);
  // The next result; none when `timeout` passed first (no timeout: wait).
  std::optional<Result> Take(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Result> results_;
};

}  // namespace bd::chatkolva
