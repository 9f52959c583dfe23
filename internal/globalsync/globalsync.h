#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <vector>

#include "internal/kolva/sn_bitmaps.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"
#include "internal/tasks/progress.h"
#include "internal/worker/worker.h"

// The administrator's synchronisation of serial numbers: the 25 servers
// should agree on which serial numbers exist. For one denomination every
// server tells which numbers it holds; a number that too few of the
// answering servers hold is freed on all of them, one that more but not all
// hold is created on all of them. A read-only run only reports. The global
// delete frees a fixed list of numbers of the smallest denomination.
//
// Neither touches a wallet: their effects are on the servers only.
namespace bd::globalsync {

// The fixed session id of every create and free request these send.
inline constexpr std::array<uint8_t, 4> kSessionID{0x67, 0x53, 0x79, 0x6E};
// The most coins in one create or free request.
inline constexpr size_t kChunkSize = 5000;

// The global delete list: denomination code 248 (-8), in this order.
inline constexpr uint8_t kDeleteDenomination = 248;
inline constexpr std::array<uint32_t, 36> kDeleteSns{
    65536,  65537,  65538,  262140, 327675, 327676, 393210, 393211, 393212, 458745, 458746, 458747,
    524280, 524281, 524282, 589815, 589816, 589817, 655350, 655351, 655352, 720885, 720886, 720887,
    786420, 786421, 786422, 851955, 851956, 851957, 917490, 917491, 917492, 983025, 983026, 983027};

struct GlobalSyncResponse {
  uint64_t TotalCreated = 0;  // created by the create requests that succeeded
  uint64_t TotalDeleted = 0;  // freed by the free requests that succeeded
  uint32_t FailedKOLVAs = 0;  // bit i: server i gave no usable answer
  // Which servers hold each serial number, per denomination index; none
  // after the global delete.
  std::optional<kolva::SnBitmaps> Sns;

  // {"total_created", "total_deleted", "failed_kolvas", "map"}: the map is a
  // list of 15 objects (one per denomination, -8 to 6) from the serial number
  // in decimal to the servers' mask, written straight from the bitmaps; null
  // when there is none.
  nlohmann::ordered_json Json() const;
};

// What the votes of one serial number ask for.
enum class Decision { Keep, Create, Free };

// Every answering server holds it: keep. Fewer than maxVotes / 2 - 1
// (integer division) hold it: free. Otherwise: create.
Decision Decide(int votes, int maxVotes);

// A serial number to create or to free.
struct SnKey {
  uint8_t denomination = 0;
  uint32_t sn = 0;
};

class GlobalSyncer {
 public:
  explicit GlobalSyncer(tasks::ProgressChannel progressChannel)
      : Worker(worker::New(progressChannel)), progressChannel(std::move(progressChannel)) {}

  // Refused while 13 or more servers are excluded (ERROR_CONNECT), on the
  // admin key (ERROR_INTERNAL), and with ERROR_CONNECT "Too few KOLVA
  // available" when 13 or more servers gave no usable answer. Otherwise the
  // map and the failed servers, and unless read-only the numbers to create,
  // then those to free, sent in chunks of chunkSize one after another; a
  // chunk that fails is logged and leaves the totals, the others go on.
  perror::Result<GlobalSyncResponse> GlobalSync(const logger::Context& ctx, bool isReadOnly, uint8_t denomination);

  // Frees the 36 numbers of kDeleteSns on every server in one request: its
  // error, or the number freed as TotalDeleted. No map.
  perror::Result<GlobalSyncResponse> GlobalDelete(const logger::Context& ctx);

  // The coin operations' base: the connectivity check.
  worker::Worker Worker;
  // The task's queue: one message per server answer of every request.
  tasks::ProgressChannel progressChannel;
  // Tests shrink the bitmaps a server may send and the chunks.
  kolva::SnBitmapLimits limits;
  size_t chunkSize = kChunkSize;

 private:
  // Creates (or frees) the numbers in chunks; the sum over the chunks that
  // succeeded.
  uint64_t SendChunks(const logger::Context& ctx, std::span<const SnKey> list, bool create);
};

}  // namespace bd::globalsync
