#include <algorithm>

#include "internal/chat/messages/service.h"
#include "internal/chat/storage/history.h"

namespace bd::chat::messages {

perror::Result<std::vector<LocalMessage>> GetLocal(const logger::Context& ctx, uint32_t sn, uint16_t conversationID) {
  auto stored = storage::GetMessages(ctx, sn, conversationID);
  if (!stored) {
    return perror::Fail(perror::ERROR_KOLVA_UNAVAILABLE, "Failed to get local messages: " + stored.error().Text());
  }
  std::stable_sort(stored->begin(), stored->end(),
                   [](const storage::StorageMessage& a, const storage::StorageMessage& b) {
                     return a.Timestamp < b.Timestamp;
                   });
  std::vector<LocalMessage> out;
  out.reserve(stored->size());
  for (auto& m : *stored) out.push_back(LocalMessage{m.IsOutgoing, std::move(m.Message), m.Timestamp, m.KolvaIDX});
  return out;
}

perror::Result<> AddLocal(const logger::Context& ctx, uint32_t sn, uint16_t conversationID, const std::string& text,
                          int server) {
  return storage::AddMessage(ctx, sn, 0, conversationID, text, true, server, Clock::now());
}

perror::Result<> AddLocalIncoming(const logger::Context& ctx, uint32_t sn, uint32_t msgID, uint16_t conversationID,
                                  const std::string& text, int server) {
  return storage::AddMessage(ctx, sn, msgID, conversationID, text, false, server, Clock::now());
}

perror::Result<> SaveIncomingMessages(const logger::Context& ctx, std::span<const Message> msgs) {
  perror::Result<> first;
  for (const auto& m : msgs) {
    if (auto ok = AddLocalIncoming(ctx, m.Sn, m.ID, m.ConversationID, m.Data, m.KolvaIDX); !ok) {
      logger::L(ctx).Warnf("Failed to save incoming message: %s", ok.error().Text());
      if (first) first = std::move(ok);
    }
  }
  return first;
}

}  // namespace bd::chat::messages
