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
// per-batch callback), the reduction of the 25 outcomes to one request
// status per server and to per-coin statuses, the quorum and the batching.
//
// Every command type consists of one Servant (it derives from it); its
// entry method is named after the command, or Run where the command type
// bears that name itself.
namespace bd::kolva {

inline constexpr int kServers = config::TOTAL_KOLVA_NUMBER;

// One request status per server: 0 untried, 1 valid answer, 2 error, 3
// failed, 4 no response (the codes of a coin's statuses).
using StatusArray = std::array<int, kServers>;
using SumArray = std::array<std::array<uint8_t, 16>, kServers>;

// Files the coins of a finished batch (the caller's own records, in order).
using BatchFunc = std::function<perror::Result<>(const logger::Context&, std::span<brisel::Brisel>)>;

// Judges one server's checked answer: sets the coins' statuses for that
// server and returns its request status and a value of the command's own.
template <class V>
using SuccessFunction =
    std::function<std::pair<int, V>(const logger::Context&, std::span<brisel::Brisel>, const packet::Response&)>;

template <class V>
struct Processed {
  StatusArray statuses{};
  std::array<V, kServers> values{};
};

// What one fan-out of a coin command came to.
struct CoinCall {
  StatusArray statuses{};
  // 4104 when fewer than 13 servers gave a valid answer.
  std::optional<perror::Error> quorumError;
};

class Servant {
 public:
  KOLVA Kolva;
  tasks::ProgressChannel progressChannel;
  BatchFunc batchFunction;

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
      if (r.ErrCode != config::REMOTE_RESULT_ERROR_SKIPPED || !ignoreUntried) SetAll(coins, i, out.statuses[i]);
    }
    logger::L(ctx).Debugf("KOLVA statuses: %s", GetPownStringFromStatusArray(out.statuses));
    return out;
  }

  // 241 passes every coin at the answering server, 242 fails them (still a
  // valid answer), 243 reads the bitmap, anything else is an error.
  std::pair<int, std::monostate> CommonMixedSuccessFunction(const logger::Context& ctx,
                                                            std::span<brisel::Brisel> coins,
                                                            const packet::Response& response) const;
  // Coin i is bit (i mod 8) of byte (i div 8): set passes, clear fails.
  // Returns 1, or 2 when the bitmap is too short (every coin then gets 2).
  int ReadMixedResults(const logger::Context& ctx, int idx, std::span<brisel::Brisel> coins, bool update,
                       std::span<const uint8_t> bitmap) const;

  // One letter per status: u p e f n; "e" for anything else.
  static std::string GetPownStringFromStatusArray(std::span<const int> statuses);
  // 25 copies of "ProgramCode#<code>: <message>" (4100 and the text for a
  // plain error).
  static std::vector<std::string> GetProgramErrors(const perror::Error& err);
  // Per server the XOR of the coins' numbers for it.
  static SumArray GetHashValue(std::span<const brisel::Brisel> coins);

  // 4104 "Not enough valid responses from the KOLVA servers" below 13.
  static perror::Result<> CheckQuorum(const logger::Context& ctx, const StatusArray& statuses);
  // 4104 "We can't proceed. ..." unless 13 or more servers are active.
  perror::Result<> RequireHealthy(const logger::Context& ctx) const;

  // One round of a coin command to all 25 servers: the encryption coin, one
  // request per server with the body `bodyFor(server)`, the fan-out, the
  // mixed processing and the quorum. The shard byte is that of the last coin.
  CoinCall CallCoins(const logger::Context& ctx, std::span<brisel::Brisel> coins, uint8_t group, uint16_t command,
                     const std::function<packet::Bytes(int)>& bodyFor);

  // Cuts the coins into consecutive batches of at most MAX_NOTES_TO_SEND
  // (read once), fewer when a request of `bytesPerCoin` bytes a coin would
  // not fit its 16-bit length field, and runs `perBatch` on each in order.
  static void ForEachBatch(const logger::Context& ctx, std::span<brisel::Brisel> coins, size_t bytesPerCoin,
                           const std::function<void(std::span<brisel::Brisel>)>& perBatch);
  // The batch size ForEachBatch uses; callers size their task's progress by
  // it (25 units a batch).
  static size_t BatchSize(size_t bytesPerCoin);

 private:
  static int StatusOfFailure(int errCode);
  static void SetAll(std::span<brisel::Brisel> coins, int server, int status);
  void LogAnswer(const logger::Context& ctx, int server, const packet::Response& r, int verdict) const;
};

Servant NewServant(tasks::ProgressChannel progressChannel);

}  // namespace bd::kolva
