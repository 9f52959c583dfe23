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
                                  const std::string& text, int server, bool unfinished) {
  return storage::AddMessage(ctx, sn, msgID, conversationID, text, false, server, Clock::now(), unfinished);
}

perror::Result<> SaveIncomingMessages(const logger::Context& ctx, std::span<const Message> msgs) {
  std::vector<std::string> notKept;
  for (const auto& m : msgs) {
    auto ok = AddLocalIncoming(ctx, m.Sn, m.ID, m.ConversationID, m.Data, m.KolvaIDX, m.Unfinished);
    if (ok) continue;
    const auto* coded = ok.error().AsProgramError();
    const std::string why = coded ? coded->Message : ok.error().Text();
    std::string which = "message " + std::to_string(m.ID) + " from " + std::to_string(m.Sn);
    logger::L(ctx).Warnf("Failed to save incoming %s: %s", which, why);
    notKept.push_back(std::move(which) + ": " + why);
  }
  if (notKept.empty()) return {};
  return perror::Fail(perror::NewWithDetails(perror::ERROR_FILESYSTEM, "Failed to store messages", std::move(notKept)));
}

}  // namespace bd::chat::messages
