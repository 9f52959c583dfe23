/*
 * Connects messages with the local history: it reads one conversation in order of time, adds
 * single sent or received texts, and stores a fetched batch grouped by conversation. Errors of the
 * storage become readable text through Why, which GetLocal puts into its own error and
 * SaveIncomingMessages into one detail per message.
 */
#include <algorithm>
#include <map>

#include "internal/chat/messages/service.h"
#include "internal/chat/storage/history.h"

namespace bd::chat::messages {

// Puts the details behind the message in brackets: "Failed" with the details "a" and "b" becomes
// "Failed (a; b)". An error that is no program error gives its plain text.
std::string Why(const perror::Error& e) {
  const auto* coded = e.AsProgramError();
  if (!coded) return e.Text();
  std::string out = coded->Message;
  if (!coded->Details || coded->Details->empty()) return out;
  out += " (";
  for (size_t k = 0; k < coded->Details->size(); ++k) out += (k ? "; " : "") + (*coded->Details)[k];
  return out + ")";
}

perror::Result<std::vector<LocalMessage>> GetLocal(const logger::Context& ctx, uint32_t sn, uint16_t conversationID) {
  auto stored = storage::GetMessages(ctx, sn, conversationID);
  if (!stored) {
    return perror::Fail(perror::ERROR_KOLVA_UNAVAILABLE, "Failed to get local messages: " + Why(stored.error()));
  }
  // Stable, so messages with equal time stamps stay in the order in which the storage gave them.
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
  // A sent text is stored with 0 as its message id, and its time is that of this call.
  return storage::AddMessage(ctx, sn, 0, conversationID, text, true, server, Clock::now());
}

perror::Result<> AddLocalIncoming(const logger::Context& ctx, uint32_t sn, uint32_t msgID, uint16_t conversationID,
                                  const std::string& text, int server, bool unfinished) {
  return storage::AddMessage(ctx, sn, msgID, conversationID, text, false, server, Clock::now(), unfinished);
}

perror::Result<> SaveIncomingMessages(const logger::Context& ctx, std::span<const Message> msgs) {
  // The messages of one conversation in one store, in their order.
  std::map<std::pair<uint32_t, uint16_t>, std::vector<size_t>> byConversation;
  // Indexes are collected in rising order, so each conversation keeps the order of msgs.
  for (size_t k = 0; k < msgs.size(); ++k) byConversation[{msgs[k].Sn, msgs[k].ConversationID}].push_back(k);
  // Read once, so that the whole batch carries the same time whatever the number of stores.
  const auto now = Clock::now();
  std::map<size_t, std::string> notKept;  // by message, in their order
  for (const auto& [conversation, which] : byConversation) {
    std::vector<storage::NewMessage> batch;
    batch.reserve(which.size());
    for (size_t k : which) {
      const Message& m = msgs[k];
      batch.push_back({m.ID, m.Data, false, m.KolvaIDX, m.Unfinished});
    }
    const auto results = storage::AddMessages(ctx, conversation.first, conversation.second, batch, now);
    for (size_t j = 0; j < which.size(); ++j) {
      // Results are matched to messages by position. A failure does not stop the loop: the other
      // messages stay stored, and the caller learns of the failed ones from the details.
      if (results[j]) continue;
      const Message& m = msgs[which[j]];
      const std::string why = Why(results[j].error());
      std::string what = "message " + std::to_string(m.ID) + " from " + std::to_string(m.Sn);
      logger::L(ctx).Warnf("Failed to save incoming %s: %s", what, why);
      // Keyed by the place in msgs, because conversations are visited by serial number: with
      // failures from senders 9 and 5 in that order, 5 is handled first but 9 is still reported
      // first.
      notKept.emplace(which[j], std::move(what) + ": " + why);
    }
  }
  if (notKept.empty()) return {};
  std::vector<std::string> details;
  for (auto& [k, text] : notKept) details.push_back(std::move(text));
  return perror::Fail(perror::NewWithDetails(perror::ERROR_FILESYSTEM, "Failed to store messages", std::move(details)));
}

}  // namespace bd::chat::messages
