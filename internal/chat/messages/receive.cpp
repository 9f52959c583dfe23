#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <set>

#include "internal/chat/contacts/contacts.h"
#include "internal/chat/messages/identity.h"
#include "internal/chat/messages/messages.h"
#include "internal/chat/messages/exchange.h"
#include "internal/chat/messages/kept_parts.h"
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

// A kept message as a fetched one: its parts by server, and the middle
// of its servers' time stamps.
Message FromKept(const KeptMessage& k) {
  Message out;
  out.ID = k.ID;
  out.Sn = k.Sn;
  std::vector<uint32_t> times;
  for (int i = 0; i < kParts; ++i) {
    if (k.said[i] == Said::Part || k.said[i] == Said::Named) times.push_back(k.times[i]);
  }
  out.Timestamp = chatkolva::MiddleTime(std::move(times));
  out.Raw = k.parts;
  out.ConversationID = 0;
  out.KolvaIDX = -1;
  return out;
}

// The text of one message to `me` (true), or its placeholder. An unknown sender
// is tried against the pending invitations; the first whose secret proves
// the message (the cipher's tag) is bound to the sender, once: it leaves
// the pending ones for the rest of the call, and on file only an invitation
// still pending takes a serial number. The tag covers the sender's serial
// number that the servers agreed on: a message they label with another
// sender proves no secret. A part that one server altered is found by the
// parities and rebuilt (AssembleAndOpen).
bool Read(const logger::Context& ctx, uint32_t me, Message& m, Senders& senders) {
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
    return false;
  }
  if (!*opened && known != senders.bySn.end()) {
    log.Warnf("Failed to decrypt message %d from %d", m.ID, m.Sn);
    m.Data = storage::kNotDecrypted;
    return false;
  }
  if (!*opened) {
    log.Warnf("Message %d from unknown sender %d", m.ID, m.Sn);
    m.Data = storage::kUnknownSender;
    return false;
  }
  m.Data = std::move(text);
  if (invitation == senders.invited.end() || m.Sn == 0) return true;  // no serial number to bind
  if (auto ok = contacts::BindInvitation(ctx, m.Sn, *invitation); !ok) {
    log.Errorf("Failed to record the sender of an invitation: %s", ok.error().Text());
  }
  senders.bySn.emplace(m.Sn, std::move(*invitation));
  senders.invited.erase(invitation);
  return true;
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

// What a fetch makes of the kept messages of its ids. A message that
// opens is delivered; one that does not, once every server was heard, is
// delivered as its placeholder when 13 servers agree on its sender and is
// dropped otherwise (no 13 servers said it was sent); the others wait for a
// later fetch. Delivered and dropped ones leave the kept parts.
struct Settled {
  std::vector<Message> Messages;
  std::vector<std::string> Pending;  // "message <id> from <sn>: <n> of 25 parts"
};

Settled Settle(const logger::Context& ctx, uint32_t me, KeptParts& kept, std::span<const MessageHeader> batch,
               Senders& senders) {
  const auto& log = logger::L(ctx);
  Settled out;
  std::set<uint32_t> ids;
  for (const auto& h : batch) ids.insert(h.ID);
  std::vector<std::pair<uint32_t, uint32_t>> done;
  for (uint32_t id : ids) {
    for (KeptMessage* k : kept.Of(id)) {
      Message m = FromKept(*k);
      const bool opened = Read(ctx, me, m, senders);
      if (opened || (k->AllHeard() && k->Votes() >= config::MIN_QUORUM_COUNT)) {
        out.Messages.push_back(std::move(m));
        done.emplace_back(k->Sn, k->ID);
      } else if (k->AllHeard()) {
        log.Debugf("Message %d from %d: %d servers named it, too few; it is dropped", k->ID, k->Sn, k->Votes());
        done.emplace_back(k->Sn, k->ID);
      } else {
        out.Pending.push_back("message " + std::to_string(k->ID) + " from " + std::to_string(k->Sn) + ": " +
                              std::to_string(k->Parts()) + " of 25 parts");
      }
    }
  }
  for (const auto& [sn, id] : done) kept.Remove(sn, id);
  return out;
}

// The messages that the bounds of the kept parts left out, said.
perror::Error NotKept(const std::vector<std::pair<uint32_t, uint32_t>>& dropped) {
  std::vector<std::string> details;
  for (const auto& [sn, id] : dropped) details.push_back("message " + std::to_string(id) + " from " + std::to_string(sn));
  return perror::NewWithDetails(perror::ERROR_FILESYSTEM, "The parts of some messages could not be kept: too many "
                                                          "parts are kept already",
                                std::move(details));
}

// One batch's parts joined to the kept ones and kept on disk before the
// fetch goes on; what failed goes into `errors`. Holds the lock of the
// kept parts, which the caller's settling takes over.
KeptParts JoinKept(const logger::Context& ctx, const chatkolva::Handout& handout, std::span<const MessageHeader> batch,
                   std::vector<perror::Error>& errors, bool& savable) {
  auto kept = KeptParts::Load(ctx);
  savable = kept.has_value();
  if (!kept) {
    logger::L(ctx).Errorf("Failed to read the kept parts of messages: %s", kept.error().Text());
    errors.push_back(perror::NewWithDetails(perror::ERROR_FILESYSTEM, "The kept parts of messages cannot be read",
                                            {kept.error().Text()}));
    kept = KeptParts{};
  }
  const auto dropped = kept->Join(ctx, handout, batch);
  if (!dropped.empty()) errors.push_back(NotKept(dropped));
  if (savable && !handout.Parts.empty()) {
    if (auto ok = kept->Save(ctx); !ok) {
      errors.push_back(perror::NewWithDetails(perror::ERROR_FILESYSTEM, "The parts of the messages could not be kept",
                                              {ok.error().Text()}));
    }
  }
  return std::move(*kept);
}

// A fetch of one batch that brought nothing at all and fell short of its
// quorum failed.
bool BroughtNothing(const chatkolva::Handout& h) {
  return h.Parts.empty() && h.Passed < config::MIN_QUORUM_COUNT;
}

perror::Error FetchFailed(const perror::Error& why) {
  return perror::New(perror::ERROR_KOLVA_UNAVAILABLE, "Failed to get messages: " + why.Text());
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
  std::set<uint32_t> ids;
  for (const auto& p : *polled) {
    out.push_back(MessageHeader{p.ID, p.Length, p.From, 0, 0});
    ids.insert(p.ID);
  }
  // A message of which parts are kept is announced until it is whole,
  // also when the servers that still hold its other parts are too few to
  // announce it: a fetch of it joins what they hand out to what is kept.
  std::lock_guard lock(KeptPartsLock());
  auto kept = KeptParts::Load(ctx);
  if (!kept) {
    logger::L(ctx).Errorf("Failed to read the kept parts of messages: %s", kept.error().Text());
    return out;
  }
  std::map<uint32_t, const KeptMessage*> best;
  for (const KeptMessage& k : kept->Messages()) {
    auto& b = best[k.ID];
    if (!b || k.Votes() > b->Votes()) b = &k;
  }
  for (const auto& [id, k] : best) {
    if (ids.insert(id).second) out.push_back(MessageHeader{id, k->Length, k->Sn, 0, 0});
  }
  return out;
}

perror::Result<Fetched> Get(const logger::Context& ctx, std::span<const MessageHeader> headers) {
  const auto& log = logger::L(ctx);
  auto me = IdentityCoin(ctx);
  if (!me) return perror::Fail(me.error());
  auto senders = LoadSenders(ctx);
  if (!senders) return perror::Fail(senders.error());
  // The servers drop what they hand out: every part is kept on disk until
  // its message is whole, and a message that came is answered whatever
  // follows. The batches after a failed one are not asked for; their
  // messages stay on the servers.
  Fetched out;
  std::vector<std::string> pending;
  bool answered = false;
  for (const auto& batch : Batches(headers)) {
    auto got = chatkolva::GetParts(ctx, *me, ForCommand(batch));
    if (got && BroughtNothing(*got)) got = perror::Fail(perror::New(perror::ERROR_KOLVA_QUORUM,
                                                                    "Not enough valid responses from the KOLVA servers"));
    if (!got) {
      if (!answered) return perror::Fail(FetchFailed(got.error()));
      log.Errorf("A later batch of the fetch failed; the messages fetched before it are answered: %s",
                 got.error().Text());
      out.Errors.push_back(FetchFailed(got.error()));
      break;
    }
    answered = true;
    std::lock_guard lock(KeptPartsLock());
    bool savable = false;
    KeptParts kept = JoinKept(ctx, *got, batch, out.Errors, savable);
    Settled settled = Settle(ctx, me->Sn, kept, batch, *senders);
    if (auto stored = SaveIncomingMessages(ctx, settled.Messages); !stored) out.Errors.push_back(stored.error());
    if (savable && !settled.Messages.empty()) (void)kept.Save(ctx);  // what stays is on disk already
    for (auto& m : settled.Messages) out.Messages.push_back(std::move(m));
    for (auto& p : settled.Pending) pending.push_back(std::move(p));
  }
  if (!pending.empty()) {
    log.Warnf("%d messages are not whole yet; their parts are kept", pending.size());
    out.Errors.push_back(perror::NewWithDetails(
        perror::ERROR_KOLVA_QUORUM, "Some messages are not whole yet: their parts are kept, and a later fetch completes them",
        std::move(pending)));
  }
  return out;
}

perror::Result<Message> GetFile(const logger::Context& ctx, const MessageHeader& header) {
  auto me = IdentityCoin(ctx);
  if (!me) return perror::Fail(me.error());
  auto senders = LoadSenders(ctx);
  if (!senders) return perror::Fail(senders.error());
  const std::span<const MessageHeader> one(&header, 1);
  auto got = chatkolva::GetParts(ctx, *me, ForCommand(one));
  if (got && BroughtNothing(*got)) {
    got = perror::Fail(perror::New(perror::ERROR_KOLVA_QUORUM, "Not enough valid responses from the KOLVA servers"));
  }
  if (!got) return perror::Fail(FetchFailed(got.error()));
  std::lock_guard lock(KeptPartsLock());
  std::vector<perror::Error> errors;
  bool savable = false;
  KeptParts kept = JoinKept(ctx, *got, one, errors, savable);
  // The file of the message that the most servers named.
  std::vector<KeptMessage*> candidates = kept.Of(header.ID);
  if (candidates.empty()) return perror::Fail(perror::ERROR_KOLVA_QUORUM, "The file was not delivered by enough servers");
  KeptMessage* k = *std::max_element(candidates.begin(), candidates.end(),
                                     [](const KeptMessage* a, const KeptMessage* b) { return a->Votes() < b->Votes(); });
  Message m = FromKept(*k);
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
  const bool delivered = opened && *opened;
  // A file that a later fetch may still complete keeps its parts.
  if (!delivered && !k->AllHeard()) {
    return perror::Fail(perror::NewWithDetails(
        perror::ERROR_KOLVA_QUORUM, "The file is not whole yet: its parts are kept, and a later fetch completes it",
        {std::to_string(k->Parts()) + " of 25 parts"}));
  }
  kept.Remove(k->Sn, k->ID);
  if (savable) (void)kept.Save(ctx);  // logged; the file's parts are answered or never complete
  if (!opened) return perror::Fail(perror::ERROR_INTERNAL, "Failed to put file together from " + sn);
  if (known == senders->bySn.end()) return perror::Fail(perror::ERROR_INTERNAL, "File sent from unknown contact " + sn);
  if (!*opened) return perror::Fail(perror::ERROR_INTERNAL, "Failed to decrypt file sent from " + sn);
  m.Data = std::move(*plain);
  return m;
}

}  // namespace bd::chat::messages
