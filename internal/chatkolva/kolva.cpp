/*
 * Sends requests to the servers in parallel, one thread each, and gathers the answers through one
 * queue. New sets up an agent per server and the base time-outs; SendRequestToSpecificKSCommon
 * checks all requests, starts the threads, collects answers until all are in or a wait runs out,
 * repeats the damaged requests once and joins every thread. The agents stay alive after the call,
 * so that ReadBytesFromDA can read the rest of an answer from them.
 */
#include "internal/chatkolva/kolva.h"

#include <set>
#include <thread>

#include "internal/chatkolva/commands.h"
#include "internal/chatkolva/server_lists.h"
#include "internal/config/config.h"
#include "internal/utils/utils.h"

namespace bd::chatkolva {

namespace {

constexpr int64_t kDefaultFirstWaitMs = 8000;
// A first wait below this limit is replaced by the 5000 ms of the next constant, not raised to the
// limit.
constexpr int64_t kShortestFirstWaitMs = 2000;
constexpr int64_t kShortFirstWaitMs = 5000;

bool IsEcho(uint16_t code) { return code == COMMAND_ECHO || code == COMMAND_ECHO_EXT; }

// Answers shorter than a header count as status 0, which also keeps the access to byte 2 in range.
uint8_t StatusOf(const Result& r) { return r.Data.size() >= kAnswerHeaderSize ? r.Data[2] : 0; }

// Decides only when the collecting loop changes to its next wait, not whether an answer is kept.
bool IsGood(const Result& r) {
  return r.ErrCode == config::REMOTE_RESULT_ERROR_NONE && !IsFrameErrorStatus(StatusOf(r));
}

// A refusal has the same shape as a normal outcome, one result per server with its index, so
// callers need no special case for it.
std::vector<Result> AllRefused(const std::string& message) {
  std::vector<Result> out(kServers);
  for (int i = 0; i < kServers; ++i) {
    out[i].Index = i;
    out[i].ErrCode = config::REMOTE_RESULT_ERROR_SKIPPED;
    out[i].Message = message;
  }
  return out;
}

std::string FirstBytes(const Bytes& data) {
  // The length is capped first because taking more bytes from a span than it holds is undefined.
  return utils::HexEncode(std::span<const uint8_t>(data).first(std::min(data.size(), kAnswerHeaderSize)));
}

}  // namespace

KOLVA New(tasks::ProgressChannel progressChannel) {
  KOLVA k;
  const auto active = ChatLists.ActiveAddresses();
  for (int i = 0; i < k.TotalNumber; ++i) {
    auto a = std::make_shared<DetectionAgent>();
    a->index = i;
    a->progressChannel = progressChannel;
    a->ActiveURL = active[i];
    k.DetectionAgents.push_back(std::move(a));
  }
  // Milliseconds before any multiplier. A command that is not listed takes the configured default
  // as its agent's time-out and kDefaultFirstWaitMs as the first wait.
  k.BaseTimeouts = {
      {COMMAND_ECHO, 5000},
      {COMMAND_ECHO_EXT, 5000},
      {COMMAND_FIX, 32000},
      {COMMAND_FIX_V2, 32000},
      {COMMAND_UPGRADE, 20000},
      {COMMAND_SHOW_STATEMENT, 20000},
      {COMMAND_SHOW_REGISTRY, 20000},
      {COMMAND_FREECOIN, 10000},
      {COMMAND_SHOW_COINS_BY_DENOMINATION, 30000},
      {COMMAND_AI_POST_MESSAGE, 30000},
      {COMMAND_DETECT, 8000},
  };
  return k;
}

int64_t KOLVA::CalcTimeout(uint16_t code) const {
  // An unknown code gets the default base as it is, without a multiplier.
  if (!CommandNames().contains(code)) return config::DEFAULT_BASE_TIMEOUT_MS;
  const auto base = BaseTimeouts.find(code);
  const int64_t baseMs = base == BaseTimeouts.end() ? config::DEFAULT_BASE_TIMEOUT_MS : base->second;
  const int64_t mult = code == COMMAND_ECHO ? config::ECHO_TIMEOUT_MULT.load() : config::DEFAULT_TIMEOUT_MULT.load();
  return config::ScaleTimeout(baseMs, mult);
}

void KOLVA::SetPrivateActiveKolvaList(const std::vector<std::string>& list) {
  PrivateActiveKolvaList = list;
  // A shorter list leaves the remaining agents at their present addresses; entries beyond the last
  // agent are stored but reach none.
  for (size_t i = 0; i < list.size() && i < DetectionAgents.size(); ++i) DetectionAgents[i]->ActiveURL = list[i];
}

Result KOLVA::ReadBytesFromDA(const logger::Context& ctx, int index, size_t n) {
  Result r;
  r.Index = index;
  r.ErrCode = config::REMOTE_RESULT_ERROR_COMMON;
  // For an index out of range the common error set above is what the caller gets.
  if (index >= 0 && index < TotalNumber) r = DetectionAgents[index]->ReadBytes(ctx, n);
  logger::L(ctx).Debug("Done readbytes request");
  return r;
}

std::vector<Result> KOLVA::SendRequestToSpecificKSCommon(const logger::Context& ctx, Requests requests,
                                                         size_t expectedBodyLength,
                                                         const std::optional<std::vector<int>>& targets,
                                                         bool websocket) {
  const auto& log = logger::L(ctx);
  std::array<bool, kServers> targeted{};
  // Without a target list every server is asked; with one, all flags start as false and only the
  // named servers are set.
  targeted.fill(!targets.has_value());
  if (targets) {
    std::string list;
    for (int t : *targets) {
      if (!list.empty()) list += ' ';
      list += std::to_string(t);
    }
    log.Debugf("Sending request to specific KOLVA servers [%s]", list);
    for (int t : *targets) {
      // A command aimed at a server that does not exist is refused whole,
      // before anything is sent.
      if (t < 0 || t >= TotalNumber) return AllRefused("Kolva index " + std::to_string(t) + " is out of range");
      // A server named twice sets the same flag, so targets 3 and 3 lead to one request and one
      // expected answer.
      targeted[t] = true;
    }
  }
  log.Debugf("Total Kolva Servers: %d", TotalNumber);

  bool echo = false;
  int64_t firstWait = kDefaultFirstWaitMs;
  int targetedCount = 0;
  // All requests are checked before the first thread starts: a bad request for server 20 also
  // keeps those for 0 to 19 from being sent.
  for (int i = 0; i < TotalNumber; ++i) {
    if (!targeted[i]) continue;
    ++targetedCount;
    const Bytes& r = requests[i];
    if (r.size() < kRequestHeaderSize) return AllRefused("Data is less that a header size for Kolva" + std::to_string(i));
    if (r.size() > kMaxRequestSize) {
      return AllRefused("Data is more than a request can carry for Kolva" + std::to_string(i));
    }
    const uint16_t code = RequestCode(r);
    if (!CommandNames().contains(code)) {
      return AllRefused("Command " + std::to_string(code) + " is not supported for Kolva" + std::to_string(i));
    }
    DetectionAgents[i]->SetTimeout(CalcTimeout(code));
    DetectionAgents[i]->SetContext(CommandName(code));
    if (IsEcho(code)) echo = true;
    const auto base = BaseTimeouts.find(code);
    // Each targeted server overwrites this, so the last one's command sets the first wait,
    // unscaled: 32000 for a fix, 8000 for a detect.
    firstWait = base == BaseTimeouts.end() ? kDefaultFirstWaitMs : base->second;
  }

  ResultQueue queue;
  netio::Interrupt stop;
  std::array<std::thread, kServers> threads;
  auto start = [&](int i, bool sendProgress) {
    auto agent = DetectionAgents[i];
    // The request is copied into the thread, which then moves its copy on; requests[i] stays whole
    // for a second sending. The context, queue and stop signal are held by reference, so the
    // thread must end before this function returns.
    threads[i] = std::thread([&ctx, agent, request = requests[i], expectedBodyLength, &queue, sendProgress, websocket,
                              &stop]() mutable {
      agent->SendTCPRequest(ctx, std::move(request), expectedBodyLength, queue, sendProgress, websocket, &stop);
    });
  };
  for (int i = 0; i < TotalNumber; ++i) {
    if (targeted[i]) start(i, true);
  }
  log.Debugf("Requests to the KOLVA have been sent. Setting the first timeout to %d ms", firstWait);

  // The results start as the outcome of silence: a time-out for a server that was asked, skipped
  // for one that was not. Only an answer replaces them.
  std::vector<Result> results(TotalNumber);
  for (int i = 0; i < TotalNumber; ++i) {
    results[i].Index = i;
    results[i].ErrCode = targeted[i] ? config::REMOTE_RESULT_ERROR_TIMEOUT : config::REMOTE_RESULT_ERROR_SKIPPED;
  }

  if (firstWait < kShortestFirstWaitMs) firstWait = kShortFirstWaitMs;
  // A set FIRST_WAIT_MS wins over the minimum too: a base of 1000 becomes 5000, but a set value of
  // 300 stays 300.
  if (const int64_t set = FIRST_WAIT_MS.load(); set > 0) firstWait = set;
  if (!echo) {
    log.Debugf("First timeout is set to %d ms, Next timeout is previosly calculated, 2nd deviation: %dms", firstWait,
               NextWait);
  }
  int64_t wait = firstWait;
  bool good = false;
  std::array<bool, kServers> received{};
  for (int got = 0; got < targetedCount;) {
    // The wait applies to one answer, not to the whole loop, and starts anew with each take. An
    // echo has no limit here and relies on every agent putting a result in the queue.
    std::optional<Result> r = echo ? queue.Take() : queue.Take(std::chrono::milliseconds(wait));
    if (!r) {
      log.Errorf("%s Wait timeout expired (%d ms). We no longer wait for other responses from KOLVA servers, %d "
                 "response(s) discarded",
                 got > 0 ? "Next" : "First", wait, targetedCount - got);
      break;
    }
    const int i = r->Index;
    // A second result for the same server is not counted; otherwise the loop could end while
    // another server is still expected.
    if (i < 0 || i >= TotalNumber || received[i]) continue;
    received[i] = true;
    ++got;
    // Errors do not change the wait: if the first answer is a failed connection, the others still
    // have the full first wait.
    if (!echo && !good && IsGood(*r)) {
      good = true;
      wait = NextWait;
      log.Debugf("Received first response from KOLVA %d. Setting next timeout to 2nd deviation %dms", i, NextWait);
    }
    if (r->Data.size() < 13) {
      log.Debugf("Response from KOLVA%d: %s len %d", i, FirstBytes(r->Data), r->Data.size());
    } else {
      log.Debugf("Response from KOLVA%d: first 12 bytes, %s len %d", i, FirstBytes(r->Data), r->Data.size());
    }
    results[i] = std::move(*r);
  }
  log.Debug("Requests to the KOLVA completed");

  // One more sending of every request that its server got damaged or out
  // of order. The first sending's thread has delivered; it is only ending.
  std::set<int> awaiting;
  for (int i = 0; i < TotalNumber; ++i) {
    // Servers that timed out or failed are not asked again, only those whose answer arrived and
    // reports the loss.
    if (!targeted[i] || !received[i] || results[i].ErrCode != config::REMOTE_RESULT_ERROR_NONE ||
        StatusOf(results[i]) != RESPONSE_STATUS_ORDER_OR_LOSS) {
      continue;
    }
    log.Debugf("Packet lost or reordered for kolva %d, we are going to retransmit it", i);
    // The join must come before the restart: assigning to a std::thread that is still joinable
    // ends the program.
    threads[i].join();
    start(i, false);
    awaiting.insert(i);
  }
  if (!awaiting.empty()) {
    log.Debug("Waiting for retransmitted packets");
    while (!awaiting.empty()) {
      // The wait is the one the first loop ended with: NextWait after a good answer, else the
      // first wait. It limits echoes here as well.
      std::optional<Result> r = queue.Take(std::chrono::milliseconds(wait));
      if (!r) {
        log.Errorf("Timeout %dms expired while waiting for the response for a retransmitted packets. Giving up", wait);
        break;
      }
      const int i = r->Index;
      if (!awaiting.erase(i)) continue;  // a late first answer: dropped
      // Only a usable second answer replaces the first. In the other cases the server keeps its
      // loss status, and it is not asked a third time.
      if (r->ErrCode != config::REMOTE_RESULT_ERROR_NONE) {
        log.Debugf("KOLVA%d Retransmitting packet error: #%d", i, r->ErrCode);
      } else if (StatusOf(*r) == RESPONSE_STATUS_ORDER_OR_LOSS) {
        log.Debugf("The packet has been retransmitted for kolva %d but it returned 'packet loss' again", i);
      } else {
        log.Debugf("The packet has been successfully retransmitted for kolva %d", i);
        results[i] = std::move(*r);
      }
    }
  }

  // Agents still running have missed their time: end them, so that no
  // thread outlives the call.
  stop.Fire();
  // Threads that were never started are not joinable and are passed over. The started ones still
  // refer to the local queue and stop signal, so all must end before these go out of scope.
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
  return results;
}

}  // namespace bd::chatkolva
