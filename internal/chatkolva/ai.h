#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "internal/brisel/brisel.h"
#include "internal/chat/chatcoin/chatcoin.h"
#include "internal/chatkolva/frame.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// The AI commands of the chat servers. A prompt goes to one chat server,
// which later holds the AI's answer for the installation's identity coin;
// the answers' tokens are paid with coins sent to a server.
//
//   AIPoll  "poll_ai_messages" (182) to all 25 servers: which answers wait
//   AIPost  "post_stream_ai_message" (186) to one server: a prompt
//   AIGet   "get_ai_message" (184) to the server that announced an answer
//   AIPay   "get_ai_pay" (185) to one server: wallet coins, or the raw
//           bytes of older coin files (AIPayRaw)
//
// Every request body begins with the identity coin's serial number (3
// bytes) and its authenticity number for the server (16 bytes). All go over
// TCP through a fresh servant, and none needs a quorum: AIPoll takes what
// any server reports, the others succeed exactly when their one server
// passes (statuses 250, 241, 243). No command retries; the callers decide.
namespace bd::chatkolva {

using AIClock = std::chrono::system_clock;

// The payment types of "get_ai_pay": what its payload holds.
inline constexpr uint8_t PAY_TYPE_COIN_QX = 1;
inline constexpr uint8_t PAY_TYPE_COIN_QX2 = 2;
inline constexpr uint8_t PAY_TYPE_COIN_QXL = 3;  // also the wallet's own 407-byte records

// One poll record: id (4), sender (3), length (2), conversation (2).
inline constexpr size_t kAIPollRecordSize = 11;
// The most answers one server's poll answer may name. Each is fetched with
// a request of its own and counted once by its id, and the billing
// remembers the ids it counted, this many per server: a server that names
// more answers at once names more than the wallet could fetch and count
// once, and counts as failed for that poll.
inline constexpr size_t kMaxAIPollIds = 4096;
// The answer of "get_ai_message" before its text.
inline constexpr size_t kAIGetHeadSize = 21;
// The most bytes of answer texts that one server may hand out for one call:
// the lengths its poll announces, and the texts one get fetches from it
// (messages::AIGet). A server that announces more counts as failed for that
// poll; one that would hand out more, for that get. The default holds a
// thousand answers of the longest length; tests make it smaller.
inline std::atomic<uint64_t> AI_BYTES_PER_SERVER{uint64_t{64} << 20};

// One answer announced by the servers.
struct AIMessageHeader {
  uint32_t ID = 0;
  uint32_t Length = 0;  // 16 bits on the wire
  uint32_t From = 0;    // 24 bits on the wire
  uint16_t ConversationID = 0;
  int KolvaIDX = 0;  // the lowest-indexed server that announced it
};

// One downloaded answer.
struct AIMessage {
  uint32_t ID = 0;  // as the server's answer gives it
  uint32_t Sn = 0;
  Bytes Data;  // exactly Length bytes of the header
  AIClock::time_point Timestamp;
  uint32_t PromptTokens = 0;
  uint32_t ConsumedTokens = 0;
};

// The waiting answers, each id once with the fields of the lowest-indexed
// server that reported it, in no particular order. Fails only when no chat
// server is known: servers that do not pass, answer a body that is not
// whole records, name more than kMaxAIPollIds records or announce more than
// AI_BYTES_PER_SERVER bytes of texts announce nothing.
// One server's answer costs at most one entry per id it may name.
perror::Result<std::vector<AIMessageHeader>> AIPoll(const logger::Context& ctx, const chat::chatcoin::Brisel& id);

// Sends the prompt to server `server` under a fresh random message id.
// 4104 "Failed to post message on kolva <server>" unless that server
// passes (also for an index outside 0..24, with nothing sent); the random
// source's failure as it is.
perror::Result<> AIPost(const logger::Context& ctx, const chat::chatcoin::Brisel& id, uint32_t to,
                        uint16_t conversationID, int server, std::span<const uint8_t> prompt);

// Downloads the answer of `header` from server header.KolvaIDX. 4104
// "Failed to get message from kolva <i>", or "KOLVA <i>. Data length is
// too small:<n>", "KOLVA <i>. Data length is really too small:<n>" (less
// than Length + 21 bytes), "KOLVA <i>. Invalid returned number of
// messages:<count>".
perror::Result<AIMessage> AIGet(const logger::Context& ctx, const chat::chatcoin::Brisel& id,
                                const AIMessageHeader& header);

// Pays server `server` with the wallet coins, their 407-byte records in
// list order. On pass every coin gets pass from all 25 servers and is
// graded (authentic); otherwise 4104 "Failed to post message on kolva
// <server>" and the coins are unchanged. `status`, when given, receives the
// server's request status: a payment without an answer (4) or with an
// unreadable one (2) may have been taken all the same, a fail (3) was not.
perror::Result<> AIPay(const logger::Context& ctx, int server, chat::chatcoin::Brisel id,
                       std::span<brisel::Brisel> coins, uint8_t payType, config::Verdict* status = nullptr);
// The same with the caller's bytes as the payload; changes nothing.
perror::Result<> AIPayRaw(const logger::Context& ctx, int server, chat::chatcoin::Brisel id,
                          std::span<const uint8_t> payload, uint8_t payType);

}  // namespace bd::chatkolva
