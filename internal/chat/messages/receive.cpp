#include <atomic>
#include <map>
#include <optional>

#include "internal/chat/contacts/contacts.h"
#include "internal/chat/messages/identity.h"
#include "internal/chat/messages/messages.h"
#include "internal/chat/messages/exchange.h"
#include "internal/chat/storage/history.h"
#include "internal/chatkolva/message_commands.h"

namespace bd::chat::messages {

namespace {

// True while a poll runs.
std::atomic<bool> isPolling{false};

// The secrets of one call: accepted contacts by serial number (the first
// in the list's order), and the pending invitations in the list's order.
struct Senders {
  std::map<uint32_t, std::string> bySn;
  std::vector<std::string> invited;
};

perror::Result<Senders> LoadSenders(const logger::Context& ctx) {
  auto listed = contacts::ListContacts(ctx, true);
  if (!listed) return perror::Fail(listed.error());
  Senders s;
  for (auto& c : *listed) {
    if (c.Sn == 0) {
      s.invited.push_back(std::move(c.Secret));
    } else {
      s.bySn.emplace(c.Sn, std::move(c.Secret));
    }
  }
  return s;
}

Message FromFetched(chatkolva::Message m) {
  Message out;
  out.ID = m.ID;
  out.Sn = m.Sn;
  out.Timestamp = m.Timestamp;
  out.Raw = std::move(m.Data);
  out.ConversationID = 0;
  out.KolvaIDX = -1;
  return out;
}

// The text of one message to `me`, or its placeholder. An unknown sender
// is tried against the pending invitations; the first whose secret proves
// the message (the cipher's tag) is bound to the sender, once: it leaves
// the pending ones for the rest of the call, and on file only an invitation
// still pending takes a serial number. The tag covers the sender's serial
// number that the servers agreed on: a message they label with another
// sender proves no secret. A part that one server altered is found by the
// parities and rebuilt (AssembleAndOpen).
void Read(const logger::Context& ctx, uint32_t me, Message& m, Senders& senders) {
  const auto& log = logger::L(ctx);
  const auto known = senders.bySn.find(m.Sn);
  std::string text;
  auto invitation = senders.invited.end();
  auto opens = [&](std::span<const uint8_t> encrypted) {
    if (known != senders.bySn.end()) {
      auto plain = Decrypt(ctx, encrypted, known->second, Parties{m.Sn, me});
      if (plain) text = std::move(*plain);
      return plain.has_value();
    }
    for (auto it = senders.invited.begin(); it != senders.invited.end(); ++it) {
      auto plain = Decrypt(ctx, encrypted, *it, Parties{m.Sn, me});
      if (!plain) {
        log.Warnf("Message %d from %d is not for this invitation", m.ID, m.Sn);
        continue;
      }
      text = std::move(*plain);
      invitation = it;
      return true;
    }
    return false;
  };
  auto opened = AssembleAndOpen(ctx, m.Raw, opens);
  if (!opened) {
    log.Warnf("Failed to assemble message %d: %s", m.ID, opened.error().Text());
    m.Data = storage::kNotAssembled;
    return;
  }
  if (!*opened && known != senders.bySn.end()) {
    log.Warnf("Failed to decrypt message %d from %d", m.ID, m.Sn);
    m.Data = storage::kNotDecrypted;
    return;
  }
  if (!*opened) {
    log.Warnf("Message %d from unknown sender %d", m.ID, m.Sn);
    m.Data = storage::kUnknownSender;
    return;
  }
  m.Data = std::move(text);
  if (invitation == senders.invited.end() || m.Sn == 0) return;  // no serial number to bind
  if (auto ok = contacts::BindInvitation(ctx, m.Sn, *invitation); !ok) {
    log.Errorf("Failed to record the sender of an invitation: %s", ok.error().Text());
  }
  senders.bySn.emplace(m.Sn, std::move(*invitation));
  senders.invited.erase(invitation);
}

std::vector<chatkolva::MessageHeader> ForCommand(std::span<const MessageHeader> headers) {
  std::vector<chatkolva::MessageHeader> out;
  out.reserve(headers.size());
  for (const auto& h : headers) {
    chatkolva::MessageHeader c;
    c.ID = h.ID;
    c.Length = h.Length;
    c.From = h.From;
    out.push_back(c);
  }
  return out;
}

}  // namespace

perror::Result<std::vector<MessageHeader>> Poll(const logger::Context& ctx) {
  if (isPolling.exchange(true)) return std::vector<MessageHeader>{};
  struct Release {
    ~Release() { isPolling = false; }
  } release;
  auto me = IdentityCoin(ctx);
  if (!me) return perror::Fail(me.error());
  auto polled = chatkolva::Poll(ctx, *me);
  if (!polled) {
    return perror::Fail(perror::ERROR_KOLVA_UNAVAILABLE, "Failed to get new messages: " + polled.error().Text());
  }
  std::vector<MessageHeader> out;
  out.reserve(polled->size());
  for (const auto& p : *polled) out.push_back(MessageHeader{p.ID, p.Length, p.From, 0, 0});
  return out;
}

perror::Result<Fetched> Get(const logger::Context& ctx, std::span<const MessageHeader> headers) {
  const auto& log = logger::L(ctx);
  auto me = IdentityCoin(ctx);
  if (!me) return perror::Fail(me.error());
  auto senders = LoadSenders(ctx);
  if (!senders) return perror::Fail(senders.error());
  // The servers drop what they hand out: once a batch came back, its
  // messages are answered whatever follows. The batches after a failed one
  // are not asked for; their messages stay on the servers.
  Fetched out;
  std::vector<chatkolva::Message> fetched;
  bool answered = false;
  for (const auto& batch : Batches(headers)) {
    auto got = chatkolva::Get(ctx, *me, ForCommand(batch));
    if (!got) {
      auto failed = perror::New(perror::ERROR_KOLVA_UNAVAILABLE, "Failed to get messages: " + got.error().Text());
      if (!answered) return perror::Fail(std::move(failed));
      log.Errorf("A later batch of the fetch failed; the messages fetched before it are answered: %s",
                 got.error().Text());
      out.Errors.push_back(std::move(failed));
      break;
    }
    answered = true;
    for (auto& m : *got) fetched.push_back(std::move(m));
  }
  out.Messages.reserve(fetched.size());
  for (auto& f : fetched) {
    out.Messages.push_back(FromFetched(std::move(f)));
    Read(ctx, me->Sn, out.Messages.back(), *senders);
  }
  if (auto stored = SaveIncomingMessages(ctx, out.Messages); !stored) out.Errors.push_back(std::move(stored.error()));
  return out;
}

perror::Result<Message> GetFile(const logger::Context& ctx, const MessageHeader& header) {
  auto me = IdentityCoin(ctx);
  if (!me) return perror::Fail(me.error());
  auto senders = LoadSenders(ctx);
  if (!senders) return perror::Fail(senders.error());
  auto got = chatkolva::Get(ctx, *me, ForCommand(std::span(&header, 1)));
  if (!got) return perror::Fail(perror::ERROR_KOLVA_UNAVAILABLE, "Failed to get messages: " + got.error().Text());
  if (got->empty()) return perror::Fail(perror::ERROR_KOLVA_QUORUM, "The file was not delivered by enough servers");
  Message m = FromFetched(std::move(got->front()));
  const std::string sn = std::to_string(m.Sn);
  const auto known = senders->bySn.find(m.Sn);
  std::optional<std::string> plain;
  auto opens = [&](std::span<const uint8_t> encrypted) {
    if (known == senders->bySn.end()) return false;
    auto opened = Decrypt(ctx, encrypted, known->second, Parties{m.Sn, me->Sn});
    if (opened) plain = std::move(*opened);
    return opened.has_value();
  };
  auto opened = AssembleAndOpen(ctx, m.Raw, opens);
  if (!opened) return perror::Fail(perror::ERROR_INTERNAL, "Failed to put file together from " + sn);
  if (known == senders->bySn.end()) return perror::Fail(perror::ERROR_INTERNAL, "File sent from unknown contact " + sn);
  if (!*opened) return perror::Fail(perror::ERROR_INTERNAL, "Failed to decrypt file sent from " + sn);
  m.Data = std::move(*plain);
  return m;
}

}  // namespace bd::chat::messages
