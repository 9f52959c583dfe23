#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "internal/brisel/brisel.h"
#include "internal/kolva/kolva.h"
#include "internal/logger/logger.h"
#include "internal/packet/response.h"
#include "internal/perror/perror.h"
#include "internal/tasks/progress.h"

// The machinery that every command of the coin-server client shares: the
// servant of one operation (its 25 agents, the task's progress queue and the
// per-batch callback), one call's requests and fan-out, the reduction of the
// 25 outcomes to one request status per server and to per-coin statuses,
// the quorum and the batching.
//
// Every command type consists of one Servant (it derives from it); its
// entry method is named after the command, or Run where the command type
// bears that name itself.
namespace bd::kolva {

inline constexpr int kServers = config::TOTAL_KOLVA_NUMBER;

using config::Verdict;

// One request status per server, in the verdicts of a coin's statuses:
// untried, pass (a valid answer), error, fail, no response.
using StatusArray = std::array<Verdict, kServers>;
using SumArray = std::array<std::array<uint8_t, 16>, kServers>;

// Files the coins of a finished batch (the caller's own records, in order).
using BatchFunc = std::function<perror::Result<>(const logger::Context&, std::span<brisel::Brisel>)>;

// Judges one server's checked answer: sets the coins' statuses for that
// server and returns its request status and a value of the command's own.
template <class V>
using SuccessFunction =
    std::function<std::pair<Verdict, V>(const logger::Context&, std::span<brisel::Brisel>, const packet::Response&)>;

template <class V>
struct Processed {
  StatusArray statuses{};
  std::array<V, kServers> values{};
};

// What keys the requests of one call.
enum class Keying {
  EncryptionCoin,  // the wallet's encryption coin when there is one, taken once for the call
  Plain,           // nothing: the request goes in the clear
  // The locker key that is the request's body (a peek); the requests are
  // built without a log line, which would name the key coin made of the
  // key's first bytes.
  LockerKey,
};

// How a call that fewer than 13 servers answered validly is reported: the
// error log line and the message of its ERROR_KOLVA_QUORUM.
struct QuorumText {
  const char* log = "Not enough valid responses";
  const char* message = "Not enough valid responses from the KOLVA servers";
};

// One call of a command to the servers.
struct Call {
  uint8_t group = 0;
  uint16_t command = 0;
  // The body of server i's request.
  std::function<packet::Bytes(int)> bodyFor;
  uint8_t shard = 0;  // the header's shard byte
  Keying keying = Keying::EncryptionCoin;
  // A call to this server alone (a fix): the coins keep the statuses that
  // the other servers gave them.
  std::optional<int> onlyServer;
  // How the quorum fails the call; none for a call without quorum.
  std::optional<QuorumText> quorum = QuorumText{};
};

// What one call came to: per server the request status, the success
// function's value and the time of its answer (ms, 0 without one), and the
// quorum error when the call has a quorum and fewer than 13 servers gave a
// valid answer.
template <class V>
struct Answers : Processed<V> {
  std::array<int64_t, kServers> requestTimes{};
  std::optional<perror::Error> quorumError;
};

// Every coin's status for `server` becomes `status`.
void SetStatusAt(std::span<brisel::Brisel> coins, int server, Verdict status);
// The number of servers whose request status is a pass.
int CountValid(const StatusArray& statuses);

class Servant {
 public:
  KOLVA Kolva;
  tasks::ProgressChannel progressChannel;
  BatchFunc batchFunction;
  // Called by the commands that move coins (a locker store or remove) with
  // each batch before its requests leave; when it fails, the batch is not
  // sent and the per-batch callback is not called for it.
  BatchFunc beforeBatch;

  // Per server: ErrCode 0 asks `success`; 1 gives status 4, 3 gives 0 (the
  // coins keep theirs when `ignoreUntried`), anything else 2; the coins get
  // the same status for that server.
  template <class V>
  Processed<V> ProcessGenericResponsesCommon(const logger::Context& ctx, std::span<brisel::Brisel> coins,
                                             const std::vector<Result>& results, const SuccessFunction<V>& success,
                                             bool ignoreUntried) const {
    Processed<V> out;
    for (int i = 0; i < kServers; ++i) {
      const Result& r = results.at(i);
      if (r.ErrCode == config::REMOTE_RESULT_ERROR_NONE && r.Data) {
        auto [status, value] = success(ctx, coins, *r.Data);
        out.statuses[i] = status;
        out.values[i] = std::move(value);
        LogAnswer(ctx, i, *r.Data, status);
        continue;
      }
      out.statuses[i] = StatusOfFailure(r.ErrCode);
      if (r.ErrCode != config::REMOTE_RESULT_ERROR_SKIPPED || !ignoreUntried) SetStatusAt(coins, i, out.statuses[i]);
    }
    logger::L(ctx).Debugf("KOLVA statuses: %s", GetPownStringFromStatusArray(out.statuses));
    return out;
  }

  // 241 passes every coin at the answering server, 242 fails them (still a
  // valid answer), 243 reads the bitmap, anything else is an error.
  std::pair<Verdict, std::monostate> CommonMixedSuccessFunction(const logger::Context& ctx,
                                                                std::span<brisel::Brisel> coins,
                                                                const packet::Response& response) const;
  // Coin i is bit (i mod 8) of byte (i div 8): set passes, clear fails.
  // Returns a pass, or an error when the bitmap is too short (every coin
  // then gets an error).
  Verdict ReadMixedResults(const logger::Context& ctx, int idx, std::span<brisel::Brisel> coins, bool update,
                       std::span<const uint8_t> bitmap) const;

  // One letter per status: u p e f n; "e" for anything else.
  static std::string GetPownStringFromStatusArray(std::span<const Verdict> statuses);
  // 25 copies of "ProgramCode#<code>: <message>" (ERROR_INTERNAL and the text
  // for a plain error).
  static std::vector<std::string> GetProgramErrors(const perror::Error& err);
  // Per server the XOR of the coins' numbers for it.
  static SumArray GetHashValue(std::span<const brisel::Brisel> coins);

  // ERROR_KOLVA_QUORUM with the text's message (logged as its log line)
  // when fewer than 13 servers gave a valid answer.
  static perror::Result<> CheckQuorum(const logger::Context& ctx, const StatusArray& statuses,
                                      const QuorumText& text = {});
  // ERROR_KOLVA_QUORUM "We can't proceed. ..." unless 13 or more servers
  // are active.
  perror::Result<> RequireHealthy(const logger::Context& ctx) const;

  // One call to the servers, the shape of every command: the call's
  // requests (bodies, keying, shard), the fan-out, the processing of every
  // answer by `success` and the quorum.
  template <class V>
  Answers<V> CallServers(const logger::Context& ctx, const Call& call, std::span<brisel::Brisel> coins,
                         const SuccessFunction<V>& success) {
    const std::vector<Result> results = SendCall(ctx, call);
    Answers<V> out;
    static_cast<Processed<V>&>(out) =
        ProcessGenericResponsesCommon(ctx, coins, results, success, call.onlyServer.has_value());
    for (int i = 0; i < kServers; ++i) out.requestTimes[i] = results.at(i).RequestTime;
    if (call.quorum) {
      if (auto ok = CheckQuorum(ctx, out.statuses, *call.quorum); !ok) out.quorumError = ok.error();
    }
    return out;
  }
  // A call whose answers pass every coin, fail every coin or carry a
  // bitmap (CommonMixedSuccessFunction).
  Answers<std::monostate> CallMixed(const logger::Context& ctx, const Call& call, std::span<brisel::Brisel> coins);
  // The shard byte of a batch of coins: that of its last coin (0 for none).
  static uint8_t ShardOf(std::span<const brisel::Brisel> coins);

  // Cuts the coins into consecutive batches of at most MAX_NOTES_TO_SEND
  // (read once), fewer when a request of `bytesPerCoin` bytes a coin would
  // not fit its 16-bit length field, and runs `perBatch` on each in order.
  static void ForEachBatch(const logger::Context& ctx, std::span<brisel::Brisel> coins, size_t bytesPerCoin,
                           const std::function<void(std::span<brisel::Brisel>)>& perBatch);
  // Whether a batch may leave: beforeBatch (when set) accepted it; a
  // refusal is logged.
  bool ReadyToSend(const logger::Context& ctx, std::span<brisel::Brisel> batch) const;
  // The batch size ForEachBatch uses; callers size their task's progress by
  // it (25 units a batch).
  static size_t BatchSize(size_t bytesPerCoin);

 private:
  static Verdict StatusOfFailure(config::RequestResult errCode);
  // The call's requests, sent to its servers; 25 results in server order.
  // The servers that answer that they do not know the coin keying the
  // requests (34) are asked once more, keyed by another coin or in the
  // clear, and their second answers stand.
  std::vector<Result> SendCall(const logger::Context& ctx, const Call& call);
  // The call's requests to `targets`, keyed by `key` (none: in the clear).
  std::vector<Result> SendKeyed(const logger::Context& ctx, const Call& call, const std::optional<brisel::Brisel>& key,
                                const std::vector<int>& targets);
  void LogAnswer(const logger::Context& ctx, int server, const packet::Response& r, Verdict verdict) const;
};

Servant NewServant(tasks::ProgressChannel progressChannel);

}  // namespace bd::kolva
