/*
 * Turns AI requests into byte bodies for the chat servers and their answers back into headers and
 * messages. The calls for one server check that servers are known and the index is valid, build
 * the identity prefix, append their own fields and go through SendToOne. AIPoll instead asks all
 * servers at once and merges their announcements into one list. A header from that list steers
 * AIGet: its KolvaIDX picks the server and its Length says how much text the answer must hold.
 * Both payment calls share Pay and differ in where the payload comes from and what happens after a
 * pass.
 */
#include "internal/chatkolva/ai.h"

#include <algorithm>
#include <string>

#include "internal/chatkolva/commands.h"
#include "internal/chatkolva/poll_records.h"
#include "internal/chatkolva/reachable.h"
#include "internal/chatkolva/servant.h"
#include "internal/config/config.h"
#include "internal/utils/utils.h"

namespace bd::chatkolva {

namespace cfg = bd::config;

namespace {

// Reads n bytes, highest first: 01 02 gives 1 * 256 + 2 = 258. Nothing is checked here, so the
// caller must have made sure that at + n lies within b; n may be at most 4, or the first bytes are
// shifted out.
uint32_t ReadBE(std::span<const uint8_t> b, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t k = 0; k < n; ++k) v = v << 8 | b[at + k];
  return v;
}

// Serial number and authenticity number of the identity coin for server i.
perror::Result<Bytes> IdentityPrefix(const chat::chatcoin::Brisel& id, int i) {
  Bytes body;
  AppendSn(body, id.Sn);
  // Ans is indexed directly, so i must already be a valid server index: callers test it with
  // ValidServer or loop over 0..kServers-1.
  if (auto ok = AppendAn(body, id.Ans[i]); !ok) return perror::Fail(ok.error());
  return body;
}

// Sends one request to server i alone over TCP and reads its answer with
// the message commands' parser: pass gives the body, anything else none.
struct OneServer {
  Verdict status = cfg::KOLVA_STATUS_UNTRIED;
  Bytes body;
  bool passed() const { return status == cfg::KOLVA_STATUS_PASS; }
};

OneServer SendToOne(const logger::Context& ctx, uint16_t code, int i, const Bytes& body) {
  // The encryption coin is looked up as every one-server command does;
  // nothing of it enters the request, and its absence stops nothing.
  (void)GetEncryptionCoin(ctx);
  Servant servant = NewServant(nullptr);
  Requests requests;
  // Only slot i is filled, and the list {i} in the send call names the same server; the two must
  // agree.
  requests[i] = ChatRequest(code, i, body);
  const auto results =
      servant.Kolva.SendRequestToSpecificKSCommon(ctx, std::move(requests), 0, std::vector<int>{i}, false);
  const Processed p = servant.ProcessGenericResponses(ctx, {}, results, servant.Parser(&Servant::SuccessFunction));
  OneServer out;
  out.status = p.statuses[i];
  // A pass may come without a value; body then stays empty, which AIGet rejects by its length
  // check.
  if (out.passed() && p.values[i]) out.body = *p.values[i];
  return out;
}

bool ValidServer(int i) { return i >= 0 && i < kServers; }

perror::Error PostFailed(int server) {
  return perror::New(perror::ERROR_KOLVA_QUORUM, "Failed to post message on kolva " + std::to_string(server));
}

perror::Result<> Pay(const logger::Context& ctx, int server, const chat::chatcoin::Brisel& id, uint8_t payType,
                     std::span<const uint8_t> payload, Verdict* status) {
  // Set before the first check, so that a return without sending leaves the caller with "untried"
  // and not with an old value.
  if (status) *status = cfg::KOLVA_STATUS_UNTRIED;
  const auto& log = logger::L(ctx);
  if (auto reachable = ChatServersReachable(ctx); !reachable) return perror::Fail(reachable.error());
  // Must come before IdentityPrefix, which uses the index to pick the authenticity number.
  if (!ValidServer(server)) {
    log.Errorf("Failed to post message");
    return perror::Fail(PostFailed(server));
  }
  auto body = IdentityPrefix(id, server);
  if (!body) return perror::Fail(body.error());
  // The type byte follows the 19-byte prefix at offset 19, and the payload starts at offset 20.
  body->push_back(payType);
  body->insert(body->end(), payload.begin(), payload.end());
  const OneServer got = SendToOne(ctx, COMMAND_AI_PAY, server, *body);
  // Stored before the pass test, because the caller needs the verdict most when the payment did
  // not pass.
  if (status) *status = got.status;
  if (!got.passed()) {
    log.Errorf("Failed to post message");
    return perror::Fail(PostFailed(server));
  }
  return {};
}

}  // namespace

perror::Result<std::vector<AIMessageHeader>> AIPoll(const logger::Context& ctx, const chat::chatcoin::Brisel& id) {
  if (auto reachable = ChatServersReachable(ctx); !reachable) return perror::Fail(reachable.error());
  Servant servant = NewServant(nullptr);
  Requests requests;
  for (int i = 0; i < kServers; ++i) {
    auto body = IdentityPrefix(id, i);
    // A server whose number cannot be sent is not asked.
    if (!body) continue;
    requests[i] = ChatRequest(COMMAND_AI_POLL_MESSAGES, i, *body);
  }
  const auto results = servant.Kolva.SendRequestToSpecificKSCommon(ctx, std::move(requests), 0, std::nullopt, false);
  const Processed p = servant.ProcessGenericResponses(ctx, {}, results, servant.Parser(&Servant::SuccessFunction));

  // Every server's records, one per id, in server order in one flat list:
  // an answer that names more than a server may hold adds nothing.
  std::vector<AIMessageHeader> out;
  std::vector<size_t> runs;  // where each server's records begin
  std::vector<PollRecord> own;
  for (int i = 0; i < kServers; ++i) {
    if (p.statuses[i] != cfg::KOLVA_STATUS_PASS || !p.values[i]) continue;
    if (ReadPollAnswer(ctx, i, *p.values[i], kAIPollRecordSize, kMaxAIPollIds, own) != PollAnswer::Read) continue;
    // What the answers would cost to fetch and keep, bounded per server.
    uint64_t announced = 0;
    for (const PollRecord& r : own) announced += r.Length;
    // Exactly the limit is still accepted. With the default of 67108864 bytes, 1024 answers of
    // 65535 bytes (67107840) fit, and 1025 (67173375) rule the server out.
    if (announced > AI_BYTES_PER_SERVER.load()) {
      logger::L(ctx).Errorf("KOLVA%d announced %d bytes of answers, more than %d; it counts as failed", i, announced,
                            AI_BYTES_PER_SERVER.load());
      continue;
    }
    // The start is noted before the records are appended. If server 0 adds three records and
    // server 2 adds two, runs is {0, 3} and out holds five.
    runs.push_back(out.size());
    for (const PollRecord& r : own) out.push_back({r.ID, r.Length, r.From, r.ConversationID, i});
  }
  // The lowest-indexed server that announced an id fixes its fields: the
  // runs are in server order, and the merge keeps it among equal ids.
  if (!runs.empty()) MergeRuns(out, std::move(runs), [](const auto& a, const auto& b) { return a.ID < b.ID; });
  // std::unique drops only neighbours and keeps the first, so it relies on the merge by id above.
  // If servers 0 and 2 both announce id 7, the entry of server 0 stays and AIGet will ask server
  // 0. With no runs the list is empty, and that is a success.
  out.erase(std::unique(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.ID == b.ID; }), out.end());
  return out;
}

perror::Result<> AIPost(const logger::Context& ctx, const chat::chatcoin::Brisel& id, uint32_t to,
                        uint16_t conversationID, int server, std::span<const uint8_t> prompt) {
  const auto& log = logger::L(ctx);
  if (auto reachable = ChatServersReachable(ctx); !reachable) return perror::Fail(reachable.error());
  if (!ValidServer(server)) {
    log.Errorf("Failed to post message");
    return perror::Fail(PostFailed(server));
  }
  // Drawn before the body is built, so a failing random source ends the call with nothing sent.
  auto msgID = utils::GenerateRandomBytes(4);
  if (!msgID) return perror::Fail(msgID.error());
  const auto now = static_cast<uint32_t>(AIClock::to_time_t(AIClock::now()));
  auto body = IdentityPrefix(id, server);
  if (!body) return perror::Fail(body.error());
  // After the prefix the body holds the recipient at offset 19 (3 bytes), the message id at 22
  // (4), the time in seconds at 26 (4), the conversation at 30 (2) and the prompt from 32 to the
  // end.
  AppendSn(*body, to);
  body->insert(body->end(), msgID->begin(), msgID->end());
  AppendUint32(*body, now);
  AppendUint16(*body, conversationID);
  body->insert(body->end(), prompt.begin(), prompt.end());
  if (!SendToOne(ctx, COMMAND_AI_POST_STREAM_MESSAGE, server, *body).passed()) {
    log.Errorf("Failed to post message");
    return perror::Fail(PostFailed(server));
  }
  log.Debug("Requests sent ");
  return {};
}

perror::Result<AIMessage> AIGet(const logger::Context& ctx, const chat::chatcoin::Brisel& id,
                                const AIMessageHeader& header) {
  const auto& log = logger::L(ctx);
  const int i = header.KolvaIDX;
  const auto kolva = "KOLVA " + std::to_string(i);
  if (auto reachable = ChatServersReachable(ctx); !reachable) return perror::Fail(reachable.error());
  if (!ValidServer(i)) {
    log.Errorf("Failed to get message");
    return perror::Fail(perror::ERROR_KOLVA_QUORUM, "Failed to get message from kolva " + std::to_string(i));
  }
  auto body = IdentityPrefix(id, i);
  if (!body) return perror::Fail(body.error());
  AppendUint32(*body, header.ID);
  const OneServer got = SendToOne(ctx, COMMAND_AI_GET_MESSAGE, i, *body);
  if (!got.passed()) {
    log.Errorf("Failed to get message");
    return perror::Fail(perror::ERROR_KOLVA_QUORUM, "Failed to get message from kolva " + std::to_string(i));
  }
  const Bytes& b = got.body;
  // The count takes the first two bytes, so they must exist before it is read.
  if (b.size() < 2) {
    log.Errorf("KOLVA%d The data length (%d) is too small", i, b.size());
    return perror::Fail(perror::ERROR_KOLVA_QUORUM, kolva + ". Data length is too small:" + std::to_string(b.size()));
  }
  const uint32_t count = ReadBE(b, 0, 2);
  // This also covers the fixed fields read below, up to offset 20. A header with Length 100 needs
  // 121 bytes; bytes beyond that are ignored. Since it runs before the count test, a short answer
  // is reported as too small whatever its count says.
  if (b.size() < size_t{header.Length} + kAIGetHeadSize) {
    log.Errorf("KOLVA%d The data length (%d) is too small for %d messages. Skipping it", i, b.size(), count);
    return perror::Fail(perror::ERROR_KOLVA_QUORUM,
                        kolva + ". Data length is really too small:" + std::to_string(b.size()));
  }
  if (count != 1) {
    log.Errorf("The returned message number does not much the number we requested%d", count);
    return perror::Fail(perror::ERROR_KOLVA_QUORUM,
                        kolva + ". Invalid returned number of messages:" + std::to_string(count));
  }
  AIMessage m;
  // The fields lie back to back after the count: serial number at 2, id at 5, timestamp at 9,
  // prompt tokens at 13, consumed tokens at 17, text from 21.
  m.Sn = ReadBE(b, 2, 3);
  m.ID = ReadBE(b, 5, 4);
  m.Timestamp = AIClock::from_time_t(static_cast<std::time_t>(ReadBE(b, 9, 4)));
  m.PromptTokens = ReadBE(b, 13, 4);
  m.ConsumedTokens = ReadBE(b, 17, 4);
  // The text's length comes from the poll's header, as the answer's fixed fields carry none.
  m.Data.assign(b.begin() + kAIGetHeadSize, b.begin() + static_cast<std::ptrdiff_t>(kAIGetHeadSize + header.Length));
  return m;
}

perror::Result<> AIPay(const logger::Context& ctx, int server, chat::chatcoin::Brisel id,
                       std::span<brisel::Brisel> coins, uint8_t payType, Verdict* status) {
  Bytes payload;
  payload.reserve(coins.size() * brisel::kRecordSize);
  for (const auto& c : coins) {
    const Bytes record = c.GetContentData();
    payload.insert(payload.end(), record.begin(), record.end());
  }
  // Returning here on failure is what keeps the coins unchanged; the loop below must stay after
  // it.
  if (auto ok = Pay(ctx, server, id, payType, payload, status); !ok) return ok;
  // The server took the coins: every server now knows them as its own.
  for (auto& c : coins) {
    // The statuses are filled first because Grade works on them.
    c.Statuses.fill(cfg::KOLVA_STATUS_PASS);
    c.Grade();
  }
  return {};
}

// Takes the payload before the type, the reverse of Pay. It passes no status pointer, so the
// caller learns of a failure only through the error.
perror::Result<> AIPayRaw(const logger::Context& ctx, int server, chat::chatcoin::Brisel id,
                          std::span<const uint8_t> payload, uint8_t payType) {
  if (auto ok = Pay(ctx, server, id, payType, payload, nullptr); !ok) return ok;
  logger::L(ctx).Debug("Sent");
  return {};
}

}  // namespace bd::chatkolva
