#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "internal/logger/logger.h"

// The records of one server's poll answer, as the person poll and the AI
// poll read them: each begins with the message id (4 bytes), the sender's
// serial number (3) and a length (2), and the AI poll's go on with the
// conversation (2). One server's answer costs at most one entry per id it
// may rightly name, however often it names one, and nothing at all when it
// names more than it may: the answer counts as failed for that poll.
namespace bd::chatkolva {

struct PollRecord {
  uint32_t ID = 0;
  uint32_t From = 0;
  uint16_t Length = 0;
  uint16_t ConversationID = 0;  // the AI poll's records only
};

enum class PollAnswer {
  Read,      // its records are read
  NotWhole,  // not whole records: nothing is read
  TooMany,   // more records than `most`: nothing is read, it counts as failed
};

// Reads server `server`'s answer of `recordSize`-byte records into `own`
// (replacing what it held): each id once, with its first record, in the
// order of the ids. The count is checked before anything is allocated for
// the records. One log line per answer, none per id.
PollAnswer ReadPollAnswer(const logger::Context& ctx, int server, std::span<const uint8_t> body, size_t recordSize,
                          size_t most, std::vector<PollRecord>& own);

// Puts `list` in order by `less`, given that it is made of runs already in
// that order: run k from starts[k] to the next start (the last to the end),
// with starts[0] == 0. Merging the runs pairwise takes a few passes over a
// list where a sort of a flood of a million records takes twenty. Stable:
// of equal entries, the earlier run's comes first.
template <class T, class Less>
void MergeRuns(std::vector<T>& list, std::vector<size_t> starts, Less less) {
  starts.push_back(list.size());
  while (starts.size() > 2) {
    std::vector<size_t> merged{0};
    size_t k = 0;
    for (; k + 2 < starts.size(); k += 2) {
      std::inplace_merge(list.begin() + starts[k], list.begin() + starts[k + 1], list.begin() + starts[k + 2], less);
      merged.push_back(starts[k + 2]);
    }
    // An odd run out goes on as it is.
    if (k + 1 < starts.size()) merged.push_back(starts.back());
    starts = std::move(merged);
  }
}

}  // namespace bd::chatkolva
