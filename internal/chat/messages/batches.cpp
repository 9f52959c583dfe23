#include "internal/chat/messages/service.h"

namespace bd::chat::messages {

namespace {

// The most bytes of parts per server that one batch of a get asks for,
// unless one message alone is longer.
constexpr uint64_t kBatchMax = 1373;

}  // namespace

std::vector<std::vector<MessageHeader>> Batches(std::span<const MessageHeader> headers) {
  std::vector<std::vector<MessageHeader>> out;
  uint64_t sum = 0;
  for (const auto& h : headers) {
    if (out.empty() || sum + h.Length > kBatchMax) {
      out.emplace_back();
      sum = 0;
    }
    out.back().push_back(h);
    sum += h.Length;
  }
  return out;
}

}  // namespace bd::chat::messages
