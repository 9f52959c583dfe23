#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "internal/chat/messages/records.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// The local side of person-to-person messages: the history of what was
// sent and received, and the batches in which messages are fetched.
namespace bd::chat::messages {

// The headers in batches for fetching: a batch takes the next header while
// the sum of their lengths stays at most 1373 bytes; a header that alone
// is longer makes a batch of its own. No batch is empty.
std::vector<std::vector<MessageHeader>> Batches(std::span<const MessageHeader> headers);

// An error as a route tells it: its message (its text when it has no
// code) and, when it has details, these after it in parentheses, "; "
// between them, e.g. "Failed to open message file (read /r/db/db7.0.db:
// not a regular file)".
std::string Why(const perror::Error& e);

// --- the local history ---

// The history of one contact and conversation, oldest first; 4167 "Failed
// to get local messages: ..." when it cannot be read.
perror::Result<std::vector<LocalMessage>> GetLocal(const logger::Context& ctx, uint32_t sn, uint16_t conversationID);
// An outgoing entry (message id 0) stored now.
perror::Result<> AddLocal(const logger::Context& ctx, uint32_t sn, uint16_t conversationID, const std::string& text,
                          int server);
// An incoming entry stored now (not at the servers' time); `unfinished`
// for an AI answer its AI has not finished. The history keeps one record
// per received id (storage::AddMessage): another text under an id it holds
// is refused (4128).
perror::Result<> AddLocalIncoming(const logger::Context& ctx, uint32_t sn, uint32_t msgID, uint16_t conversationID,
                                  const std::string& text, int server, bool unfinished = false);
// Stores every message, placeholders included (the history keeps a
// readable copy over a placeholder); a message that is not kept is logged
// and the next one stored. 4097 "Failed to store messages" when any was
// not kept, its details one "message <id> from <sn>: <why>" each.
perror::Result<> SaveIncomingMessages(const logger::Context& ctx, std::span<const Message> msgs);

}  // namespace bd::chat::messages
