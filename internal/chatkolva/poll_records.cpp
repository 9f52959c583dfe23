#include "internal/chatkolva/poll_records.h"

#include <algorithm>

#include "internal/chatkolva/frame.h"

namespace bd::chatkolva {

namespace {

// The id, sender and length that every poll record begins with; the AI
// poll's conversation after them.
constexpr size_t kCommonRecord = 9;
constexpr size_t kWithConversation = 11;

}  // namespace

PollAnswer ReadPollAnswer(const logger::Context& ctx, int server, std::span<const uint8_t> body, size_t recordSize,
                          size_t most, std::vector<PollRecord>& own) {
  const auto& log = logger::L(ctx);
  own.clear();
  if (recordSize < kCommonRecord || body.size() % recordSize != 0) {
    log.Debugf("Invalid response size %d, must be multiple of %d", body.size(), recordSize);
    return PollAnswer::NotWhole;
  }
  const size_t n = body.size() / recordSize;
  if (n > most) {
    log.Errorf("KOLVA%d announced %d messages, more than a poll can hold (%d); it counts as failed", server, n, most);
    return PollAnswer::TooMany;
  }
  own.reserve(n);
  for (size_t at = 0; at < body.size(); at += recordSize) {
    PollRecord r{ReadUint32(body, at), ReadSn(body, at + 4), ReadUint16(body, at + 7), 0};
    if (recordSize >= kWithConversation) r.ConversationID = ReadUint16(body, at + 9);
    own.push_back(r);
  }
  // One entry per id, however often the answer names it: its first record.
  const auto byId = [](const PollRecord& a, const PollRecord& b) { return a.ID < b.ID; };
  // An answer comes in the order of its ids; one that does not is sorted.
  if (!std::is_sorted(own.begin(), own.end(), byId)) std::stable_sort(own.begin(), own.end(), byId);
  own.erase(std::unique(own.begin(), own.end(), [](const PollRecord& a, const PollRecord& b) { return a.ID == b.ID; }),
            own.end());
  log.Debugf("KOLVA%d announced %d messages", server, own.size());
  return PollAnswer::Read;
}

}  // namespace bd::chatkolva
