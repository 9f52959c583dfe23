#include "internal/chat/messages/ai.h"

#include <algorithm>
#include <map>
#include <set>

#include "internal/chat/messages/identity.h"
#include "internal/chat/messages/service.h"
#include "internal/chat/storage/history.h"
#include "internal/chat/tarnelvaults/tarnelvaults.h"
#include "internal/chatkolva/server_lists.h"
#include "internal/utils/utils.h"

namespace bd::chat::messages {

namespace cfg = bd::config;

namespace {

constexpr size_t kHistoryEntries = 4;

std::string MessageOf(const perror::Error& e) {
  const auto* pe = e.AsProgramError();
  return pe ? pe->Message : e.Text();
}

bool Usable(const chatcoin::Brisel& id, int i) {
  return id.Statuses[i] == cfg::KOLVA_STATUS_PASS && !chatkolva::ChatLists.ActiveAddress(i).empty();
}

// Clears the busy flag on every way out of a poll.
struct PollingGuard {
  ~PollingGuard() { AIIsPolling.store(false); }
};

}  // namespace

nlohmann::ordered_json Conversation::Json() const {
  nlohmann::ordered_json j;
  j["sn"] = Sn;
  j["id"] = ConversationID;
  j["title"] = Title;
  return j;
}

int GetKolvaIDX(const logger::Context& ctx, const chatcoin::Brisel& id, int last) {
  // Server 0 is never kept: a conversation there is spread again.
  if (last > 0 && last < chatkolva::kServers && Usable(id, last)) return last;
  std::vector<int> candidates;
  int untried = 0;
  for (int i = 0; i < chatkolva::kServers; ++i) {
    if (id.Statuses[i] == cfg::KOLVA_STATUS_UNTRIED) ++untried;
    if (Usable(id, i)) candidates.push_back(i);
  }
  // The identity coin's check has not finished: every active server will do.
  if (untried == chatkolva::kServers) {
    candidates.clear();
    for (int i = 0; i < chatkolva::kServers; ++i) {
      if (!chatkolva::ChatLists.ActiveAddress(i).empty()) candidates.push_back(i);
    }
  }
  if (candidates.empty()) {
    logger::L(ctx).Errorf("No chat server can take an AI prompt");
    return -1;
  }
  const auto n = utils::GenerateRandomNumber(0, static_cast<int64_t>(candidates.size()));
  return candidates[static_cast<size_t>(n)];
}

Prompt BuildPrompt(std::span<const LocalMessage> history, std::string_view message) {
  Prompt p;
  const size_t from = history.size() > kHistoryEntries ? history.size() - kHistoryEntries : 0;
  for (size_t k = from; k < history.size(); ++k) {
    p.text += history[k].IsOutgoing ? kUserPrefix : kAssistantPrefix;
    p.text += history[k].Message;
    p.text += '\n';
  }
  if (!history.empty()) p.last = history.back().KolvaIDX;
  p.text += kUserPrefix;
  p.text += message;
  return p;
}

perror::Result<> AIPost(const logger::Context& ctx, const chatcoin::Brisel& id, uint32_t to, std::string_view message,
                        uint16_t conversationID, billing::Billing& bill) {
  const auto& log = logger::L(ctx);
  auto history = GetLocal(ctx, to, conversationID);
  if (!history) return perror::Fail(history.error());
  const Prompt prompt = BuildPrompt(*history, message);
  const int server = GetKolvaIDX(ctx, id, prompt.last);
  // Neither billing nor a server is asked without a server to ask.
  if (server < 0) {
    return perror::Fail(perror::ERROR_KOLVA_UNAVAILABLE, "Failed to post message: no chat server can take the prompt");
  }
  if (auto paid = bill.CheckBalance(ctx, server); !paid) {
    const perror::ProgramError why = paid.error().AsCoded();
    if (why.Code == perror::ERROR_NOT_ENOUGH_COINS) {
      return perror::Fail(perror::ERROR_NOT_ENOUGH_COINS,
                          "Not enough coins. You can purchase tokens at " + TOKEN_SHOP_URL.get());
    }
    if (why.Message == billing::kPaymentRefusedText) {
      return perror::Fail(perror::ERROR_KOLVA_UNAVAILABLE,
                          "Failed to post message: the chat server refused the payment of the AI answers");
    }
    return perror::Fail(why.Code, "Failed to post message: the AI answers are not paid: " + why.Message);
  }
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(prompt.text.data()), prompt.text.size());
  if (auto ok = chatkolva::AIPost(ctx, id, to, conversationID, server, bytes); !ok) {
    return perror::Fail(perror::ERROR_KOLVA_UNAVAILABLE, "Failed to post message: " + MessageOf(ok.error()));
  }
  // The prompt went: a history without it would build the next prompts
  // and show the conversation without it, so the failure is the answer.
  const std::string entry = std::string(kUserPrefix) + std::string(message);
  if (auto ok = AddLocal(ctx, to, conversationID, entry, server); !ok) {
    log.Errorf("The prompt was sent, but its copy could not be stored: %s", ok.error().Text());
    return perror::Fail(perror::ERROR_FILESYSTEM,
                        "The prompt was sent, but its copy could not be stored: " + Why(ok.error()));
  }
  return {};
}

perror::Result<> AIPost(const logger::Context& ctx, uint32_t to, std::string_view message, uint16_t conversationID) {
  auto id = IdentityCoin(ctx);
  if (!id) return perror::Fail(id.error());
  return AIPost(ctx, *id, to, message, conversationID, billing::CurrentBilling());
}

perror::Result<std::vector<MessageHeader>> AIPoll(const logger::Context& ctx, const chatcoin::Brisel& id) {
  if (AIIsPolling.exchange(true)) return std::vector<MessageHeader>{};
  PollingGuard guard;
  auto reported = chatkolva::AIPoll(ctx, id);
  if (!reported) {
    return perror::Fail(perror::ERROR_KOLVA_UNAVAILABLE, "Failed to get new messages: " + MessageOf(reported.error()));
  }
  std::vector<MessageHeader> headers;
  for (const auto& h : *reported) headers.push_back({h.ID, h.Length, h.From, h.ConversationID, h.KolvaIDX});
  return headers;
}

perror::Result<std::vector<MessageHeader>> AIPoll(const logger::Context& ctx) {
  // A poll that runs already answers for this one too: no identity needed.
  if (AIIsPolling.load()) return std::vector<MessageHeader>{};
  auto id = IdentityCoin(ctx);
  if (!id) return perror::Fail(id.error());
  return AIPoll(ctx, *id);
}

perror::Result<Fetched> AIGet(const logger::Context& ctx, const chatcoin::Brisel& id,
                              std::span<const MessageHeader> headers, billing::Billing& bill) {
  const auto& log = logger::L(ctx);
  // A server drops the answer it hands out: the answers fetched are
  // counted, kept and answered whatever follows. A server that fails, or
  // would hand out more than its budget, counts as failed for the call:
  // its headers after that are not asked for, the other servers' are.
  Fetched fetched;
  std::vector<chatkolva::AIMessage> answers;
  std::vector<const MessageHeader*> askedBy;  // the header of each answer
  std::map<int, uint64_t> spent;              // bytes fetched per server
  std::set<int> failed;
  const uint64_t budget = chatkolva::AI_BYTES_PER_SERVER.load();
  for (const auto& h : headers) {
    if (failed.contains(h.KolvaIDX)) continue;
    uint64_t& used = spent[h.KolvaIDX];
    perror::Result<chatkolva::AIMessage> m =
        used + h.Length > budget
            ? perror::Fail(perror::ERROR_KOLVA_QUORUM, "KOLVA " + std::to_string(h.KolvaIDX) +
                                                           " would hand out more than " + std::to_string(budget) +
                                                           " bytes in one fetch; its other answers stay on it")
            : chatkolva::AIGet(ctx, id, {h.ID, h.Length, h.From, h.ConversationID, h.KolvaIDX});
    if (!m) {
      log.Errorf("KOLVA%d: an answer could not be fetched; that server's others are not asked for: %s", h.KolvaIDX,
                 m.error().Text());
      failed.insert(h.KolvaIDX);
      fetched.Errors.push_back(
          perror::New(perror::ERROR_KOLVA_UNAVAILABLE, "Failed to get messages: " + MessageOf(m.error())));
      continue;
    }
    used += h.Length;
    answers.push_back(std::move(*m));
    askedBy.push_back(&h);
  }
  // Nothing came: the call failed, nothing is counted or stored.
  if (answers.empty() && !fetched.Errors.empty()) return perror::Fail(std::move(fetched.Errors.front()));
  // An answer that a server labels with a serial number of no AI is no
  // answer of an AI: it would land in a person's conversation.
  std::vector<bool> fromAI(answers.size());
  for (size_t k = 0; k < answers.size(); ++k) {
    fromAI[k] = cfg::IsAISerialNumber(answers[k].Sn);
    if (!fromAI[k]) {
      log.Warnf("KOLVA%d answered id %d as from %d, which is no AI; the answer is dropped", askedBy[k]->KolvaIDX,
                answers[k].ID, answers[k].Sn);
    }
  }
  // Finished answers count on the server that gave them, each id once;
  // an answer that carries another id than the one asked counts nothing.
  std::map<int, std::vector<uint32_t>> finished;
  std::map<int, uint32_t> sender;
  for (size_t k = 0; k < answers.size(); ++k) {
    const auto& h = *askedBy[k];
    if (answers[k].ConsumedTokens == 0 || !fromAI[k]) continue;
    if (answers[k].ID != h.ID) {
      log.Warnf("KOLVA%d answered id %d for id %d; it is not counted", h.KolvaIDX, answers[k].ID, h.ID);
      continue;
    }
    finished[h.KolvaIDX].push_back(h.ID);
    sender.try_emplace(h.KolvaIDX, h.From);
  }
  for (const auto& [server, ids] : finished) {
    if (auto ok = bill.AddAnswers(ctx, sender[server], server, ids); !ok) {
      log.Warnf("Failed to count tokens: %s", ok.error().Text());
    }
  }
  fetched.Messages.reserve(answers.size());
  for (size_t k = 0; k < answers.size(); ++k) {
    if (!fromAI[k]) continue;
    Message m;
    m.ID = answers[k].ID;
    m.Sn = answers[k].Sn;
    m.Data.assign(answers[k].Data.begin(), answers[k].Data.end());
    answers[k].Data = {};  // one copy of a text at a time
    m.Timestamp = answers[k].Timestamp;
    m.ConversationID = askedBy[k]->ConversationID;
    m.KolvaIDX = askedBy[k]->KolvaIDX;
    m.Unfinished = answers[k].ConsumedTokens == 0;
    fetched.Messages.push_back(std::move(m));
  }
  // Answers that were not kept are said beside them, as Get's.
  if (auto stored = SaveIncomingMessages(ctx, fetched.Messages); !stored) {
    fetched.Errors.push_back(std::move(stored.error()));
  }
  return fetched;
}

perror::Result<Fetched> AIGet(const logger::Context& ctx, std::span<const MessageHeader> headers) {
  auto id = IdentityCoin(ctx);
  if (!id) return perror::Fail(id.error());
  return AIGet(ctx, *id, headers, billing::CurrentBilling());
}

perror::Result<std::vector<Conversation>> ListConversations(const logger::Context& ctx) {
  auto listed = storage::ListConversations(ctx);
  if (!listed) {
    return perror::Fail(perror::ERROR_FILESYSTEM, "Failed to get conversations: " + MessageOf(listed.error()));
  }
  std::stable_sort(listed->begin(), listed->end(),
                   [](const auto& a, const auto& b) { return a.Timestamp < b.Timestamp; });
  std::vector<Conversation> out;
  for (const auto& c : *listed) out.push_back({c.Sn, c.ConversationID, c.Title});
  return out;
}

}  // namespace bd::chat::messages
