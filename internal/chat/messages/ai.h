#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/billing/billing.h"
#include "internal/chat/chatcoin/chatcoin.h"
#include "internal/chat/messages/records.h"
#include "internal/chatkolva/ai.h"
#include "internal/config/guarded.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// Conversations with the AI services that answer through the chat servers.
// An AI is addressed by its serial number; a conversation by that number
// and a conversation number. A prompt goes as plain text, with the four
// newest entries of the conversation's history before it, to one chat
// server: the server of the newest entry while that server is healthy,
// otherwise one drawn at random. Its answers are fetched from the server
// that announced them, stored in the history and counted for billing.
//
// Every finished answer (a consumed token count other than 0) counts one
// token on the server that gave it, once: an answer whose id is not the
// one asked for, or an id that server was counted for already, adds
// nothing. An answer is kept only under one of the AI serial numbers
// (config::AI_SERIAL_NUMBERS): one that its server labels with another
// serial number is dropped, neither counted, stored nor returned, so no
// server can add lines to a person's conversation.
//
// AIPost, AIPoll and AIGet take the identity coin (4115 "Failed to find ID
// Coin " and the reason when it cannot be had) and the process-wide
// billing; their forms with an identity coin and a billing of the caller's
// do the work.
namespace bd::chat::messages {

// The web address of the shop that sells tokens, named when billing
// refuses a prompt.
inline bd::config::Guarded<std::string> TOKEN_SHOP_URL{std::string("https://brisel.example/tokens")};

// True while an AI poll runs; a second poll meanwhile returns nothing.
inline std::atomic<bool> AIIsPolling{false};

// The role prefixes with which a conversation is kept and prompted.
inline constexpr std::string_view kUserPrefix = "user: ";
inline constexpr std::string_view kAssistantPrefix = "assistant: ";

// One AI conversation of the history.
struct Conversation {
  uint32_t Sn = 0;
  int ConversationID = 0;
  std::string Title;

  // {"sn", "id", "title"}.
  nlohmann::ordered_json Json() const;
};

// The server of a conversation whose newest entry lies on `last` (-1: no
// history): `last` itself when it is above 0, passes the identity coin and
// is active; else one drawn among the passing active servers (every active
// one while all 25 statuses are untried); -1 when there is none.
int GetKolvaIDX(const logger::Context& ctx, const chatcoin::Brisel& id, int last);

// What a prompt carries: the four newest entries, oldest first, each
// "user: " (outgoing) or "assistant: " (incoming), its stored text and a
// line feed; then "user: " and the message. `last` is the server index of
// the newest entry, -1 without history.
struct Prompt {
  std::string text;
  int last = -1;
};
Prompt BuildPrompt(std::span<const LocalMessage> history, std::string_view message);

// Sends a prompt of the user to an AI. GetLocal's error when the history
// cannot be read; 4167 "Failed to post message: no chat
// server can take the prompt" with no usable server (billing not asked);
// 4135 "Not enough coins. You can purchase tokens at <shop>" when billing
// refuses, but 4167 "Failed to post message: the chat server refused the
// payment of the AI answers" when it refuses because the chat server
// refused the payment; 4167 "Failed to post message: " and the command's
// text when the server does not take the prompt. The outgoing entry "user:
// <message>" is stored with the server afterwards; when that fails, 4097
// "The prompt was sent, but its copy could not be stored: <why>".
perror::Result<> AIPost(const logger::Context& ctx, const chatcoin::Brisel& id, uint32_t to, std::string_view message,
                        uint16_t conversationID, billing::Billing& bill);
perror::Result<> AIPost(const logger::Context& ctx, uint32_t to, std::string_view message, uint16_t conversationID);

// The answers that wait on the servers; none at once while another poll
// runs.
perror::Result<std::vector<MessageHeader>> AIPoll(const logger::Context& ctx, const chatcoin::Brisel& id);
perror::Result<std::vector<MessageHeader>> AIPoll(const logger::Context& ctx);

// Fetches the answers of the headers, in their order, counts the finished
// ones and stores every one from an AI as an incoming entry of its
// conversation with its header's server (an unfinished one until its whole
// text comes), those of one conversation in one pass. The messages carry
// the conversation and server of their headers, Success false and no
// parts. A server drops the answer it hands out, so the answers fetched
// are counted, kept and answered whatever follows, with the failures
// beside them: 4167 "Failed to get messages: " for a server whose answer
// could not be had, or that would hand out more than
// chatkolva::AI_BYTES_PER_SERVER bytes in the call (its later headers are
// not asked for, the other servers' are), then 4097 "Failed to store
// messages" when the history did not keep them all. Only when no answer
// could be had is the answer the first error, with nothing counted or
// stored.
perror::Result<Fetched> AIGet(const logger::Context& ctx, const chatcoin::Brisel& id,
                              std::span<const MessageHeader> headers, billing::Billing& bill);
perror::Result<Fetched> AIGet(const logger::Context& ctx, std::span<const MessageHeader> headers);

// The AI conversations of the history, oldest first. 4097 "Failed to get
// conversations: " when the history folder cannot be listed.
perror::Result<std::vector<Conversation>> ListConversations(const logger::Context& ctx);

}  // namespace bd::chat::messages
