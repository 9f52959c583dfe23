#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "internal/config/constants.h"
#include "internal/packet/response.h"

namespace bd::kolva {

// The outcome of one request to one server. ErrCode is one of the
// REMOTE_RESULT_ERROR_* codes: 0 answered and checked, 1 no connection or no
// answer in time, 2 an unusable answer or a failed exchange, 3 not contacted.
struct Result {
  config::RequestResult ErrCode = config::REMOTE_RESULT_ERROR_SKIPPED;
  std::string Message;  // "OK" on success
  int Index = 0;
  std::optional<packet::Response> Data;  // the checked answer on success
  int64_t RequestTime = 0;  // ms from the dial to the checked answer; 0 unless success
  // The server answered that it does not know the coin that keyed the
  // request (status 34), whether or not it could prove the challenge: it
  // did not read the request, which may go again keyed otherwise.
  bool KeyUnknown = false;
};

// The fan-out's result queue. It has no buffer: a sender waits until the
// fan-out has taken its result. Once the fan-out closes it, results are
// dropped and no sender waits any more.
class ResultQueue {
 public:
  // False when the result was dropped because the queue was closed.
  bool Put(Result r);
  // The next result; none once the queue is closed.
  std::optional<Result> Take();
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Result> slot_;
  uint64_t put_ = 0;
  uint64_t taken_ = 0;
  bool closed_ = false;
};

}  // namespace bd::kolva
