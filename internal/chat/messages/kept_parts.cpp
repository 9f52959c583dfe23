/*
 * Holds message parts between fetches and moves them to and from one file. A fetch loads the file,
 * joins the new handout to it, takes out what is finished and saves; Join ends by dropping
 * messages until the size bounds hold. No method here takes KeptPartsLock itself, so the caller
 * must hold it from Load to Save, or two fetches would overwrite each other's parts. Changes live
 * in memory alone until Save.
 */
#include "internal/chat/messages/kept_parts.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <string_view>

#include "internal/config/config.h"
#include "internal/files/files.h"

namespace bd::chat::messages {

namespace {

// Decode refuses a file that starts otherwise. A change of the layout needs a new value here, or
// old files would be read with their fields in the wrong places.
constexpr std::string_view kMagic = "BDPARTS1";
constexpr const char* kFileName = ".chat.parts";
// A message's fields before its parts: sender, id, length, order, and per
// server what it said and its time stamp.
constexpr size_t kMessageHead = 4 + 4 + 4 + 8 + kParts * (1 + 4);
// The largest file the bounds allow.
constexpr uint64_t kFileLimit = kMagic.size() + 8 + 4 + kMostMessages * kMessageHead + kAllBytes;

files::Path FilePath() { return files::Path(config::ROOT_PATH.get()) / kFileName; }

// Appends the low `bytes` bytes of v, highest first; bits above them are lost without notice.
// Put(out, 0x1234, 4) appends 00 00 12 34.
void Put(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int k = bytes - 1; k >= 0; --k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// Reads big-endian numbers off the front of the bytes; false once they end.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> b) : b_(b) {}
  bool Take(uint64_t& v, size_t bytes) {
    // at_ never passes the size, so the subtraction cannot wrap, whereas at_ + bytes could for a
    // huge count. A Take that fails leaves the position and the output as they were.
    if (b_.size() - at_ < bytes) return false;
    v = 0;
    for (size_t k = 0; k < bytes; ++k) v = v << 8 | b_[at_ + k];
    at_ += bytes;
    return true;
  }
  bool Take(Bytes& out, size_t bytes) {
    if (b_.size() - at_ < bytes) return false;
    out.assign(b_.begin() + static_cast<std::ptrdiff_t>(at_), b_.begin() + static_cast<std::ptrdiff_t>(at_ + bytes));
    at_ += bytes;
    return true;
  }
  bool AtEnd() const { return at_ == b_.size(); }

 private:
  std::span<const uint8_t> b_;
  size_t at_ = 0;
};

// The order in which the bounds drop messages: the fewest parts first,
// then the oldest.
bool DroppedBefore(const KeptMessage& a, const KeptMessage& b) {
  // A message that was only named has no parts and so goes before those that have some.
  if (a.Parts() != b.Parts()) return a.Parts() < b.Parts();
  return a.Order < b.Order;
}

}  // namespace

int KeptMessage::Parts() const {
  return static_cast<int>(std::count(said.begin(), said.end(), Said::Part));
}

int KeptMessage::Votes() const { return Parts() + static_cast<int>(std::count(said.begin(), said.end(), Said::Named)); }

bool KeptMessage::AllHeard() const { return std::find(said.begin(), said.end(), Said::Nothing) == said.end(); }

std::mutex& KeptPartsLock() {
  static std::mutex mu;
  return mu;
}

perror::Result<KeptParts> KeptParts::Load(const logger::Context& ctx) {
  auto& env = files::Current();
  const files::Path path = FilePath();
  auto there = env.Exists(path);
  if (!there) return perror::Fail(there.error());
  if (!*there) return KeptParts{};
  // The limit comes to 20 + 4096 x 145 bytes + 32 MiB = 34148372 bytes. What Save writes after a
  // Join stays within it, because HoldBounds has capped both the count and the part bytes.
  auto bytes = env.Read(path, kFileLimit);
  if (!bytes) return perror::Fail(bytes.error());
  auto kept = Decode(*bytes);
  if (!kept) {
    logger::L(ctx).Errorf("The kept parts of messages in %s do not read; they are replaced", path.string());
    return KeptParts{};
  }
  return std::move(*kept);
}

std::vector<std::pair<uint32_t, uint32_t>> KeptParts::Join(const logger::Context& ctx,
                                                           const chatkolva::Handout& handout,
                                                           std::span<const MessageHeader> asked) {
  const auto& log = logger::L(ctx);
  // The pointers lead into the handout, which must stay unchanged during the call.
  std::map<uint32_t, std::vector<const chatkolva::Handout::Part*>> byId;
  for (const auto& p : handout.Parts) byId[p.ID].push_back(&p);
  std::map<uint32_t, uint32_t> lengths;
  // When two headers share an id, the length of the first one counts.
  for (const auto& h : asked) lengths.try_emplace(h.ID, h.Length);
  for (const auto& [id, length] : lengths) {
    // An asked id without any part gets an empty list here, yet the step after this loop still
    // notes which servers were heard on it.
    for (const auto* p : byId[id]) {
      // The server number indexes the arrays of the message, so one outside 0 to 24 has to be
      // skipped first.
      if (p->Server < 0 || p->Server >= kParts) continue;
      auto it = std::find_if(messages_.begin(), messages_.end(),
                             [&](const KeptMessage& m) { return m.Sn == p->Sn && m.ID == id; });
      // Sender and id together name a message, as different senders may use the same id. An entry
      // is also made when the server only named the sender, so that Votes can count it.
      if (it == messages_.end()) {
        KeptMessage m;
        m.Sn = p->Sn;
        m.ID = id;
        m.Length = length;
        m.Order = next_++;
        // The insertion may move the whole vector, so the iterator is taken anew from its result.
        it = messages_.insert(messages_.end(), std::move(m));
      }
      // One Length serves all parts of a message in the file, and Decode cuts the parts by it; a
      // part of another size would shift everything behind it.
      if (it->Length != length) {
        log.Warnf("Message %d from %d was kept at a part length of %d, not %d; the part of KOLVA%d is not taken", id,
                  p->Sn, it->Length, length, p->Server);
        continue;
      }
      // What a server said first stays: it hands a part out once.
      if (it->said[p->Server] != Said::Nothing) continue;
      const bool whole = p->HasFragment && p->Fragment.size() == length;
      it->said[p->Server] = whole ? Said::Part : Said::Named;
      it->times[p->Server] = p->Time;
      if (whole) it->parts[p->Server] = p->Fragment;
    }
    // A server heard that gave no part of a kept message holds none of it.
    for (KeptMessage& m : messages_) {
      if (m.ID != id) continue;
      for (int i = 0; i < kParts; ++i) {
        // Senders A and B may both have a message kept under this id: a server that named only A
        // turns from Nothing to Other in B's message.
        if (handout.Heard[i] && m.said[i] == Said::Nothing) m.said[i] = Said::Other;
      }
    }
  }
  return HoldBounds();
}

std::vector<std::pair<uint32_t, uint32_t>> KeptParts::HoldBounds() {
  std::vector<std::pair<uint32_t, uint32_t>> dropped;
  std::vector<bool> drop(messages_.size(), false);
  // Sorting indexes instead of messages leaves messages_ in its own order and moves nothing before
  // it is settled what goes.
  std::vector<size_t> order(messages_.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return DroppedBefore(messages_[a], messages_[b]); });
  // One sender at a time, then all of them, each in the order of dropping.
  std::map<uint32_t, uint64_t> bySender;
  uint64_t all = 0;
  for (const KeptMessage& m : messages_) {
    bySender[m.Sn] += m.Bytes();
    all += m.Bytes();
  }
  size_t left = messages_.size();
  for (size_t k : order) {
    // A reference, so that each drop lowers the total that the sender's next message is measured
    // by. Messages of 2, 3 and 5 MiB in the order of dropping make 10 MiB: the first goes, and at
    // exactly 8 MiB the others stay.
    uint64_t& sender = bySender[messages_[k].Sn];
    if (sender <= kSenderBytes) continue;
    drop[k] = true;
    sender -= messages_[k].Bytes();
    all -= messages_[k].Bytes();
    --left;
  }
  for (size_t k : order) {
    if (drop[k]) continue;
    // Stops as soon as both common bounds hold; messages dropped in the first pass are already out
    // of left and all.
    if (left <= kMostMessages && all <= kAllBytes) break;
    drop[k] = true;
    all -= messages_[k].Bytes();
    --left;
  }
  std::vector<KeptMessage> kept;
  kept.reserve(left);
  for (size_t k = 0; k < messages_.size(); ++k) {
    if (drop[k]) {
      dropped.emplace_back(messages_[k].Sn, messages_[k].ID);
    } else {
      kept.push_back(std::move(messages_[k]));
    }
  }
  messages_ = std::move(kept);
  return dropped;
}

// The pointers lead into messages_ and are void after a Join or a Remove. There can be several,
// one per sender that uses the id.
std::vector<KeptMessage*> KeptParts::Of(uint32_t id) {
  std::vector<KeptMessage*> out;
  for (KeptMessage& m : messages_) {
    if (m.ID == id) out.push_back(&m);
  }
  return out;
}

void KeptParts::Remove(uint32_t sn, uint32_t id) {
  std::erase_if(messages_, [&](const KeptMessage& m) { return m.Sn == sn && m.ID == id; });
}

perror::Result<> KeptParts::Save(const logger::Context& ctx) const {
  auto& env = files::Current();
  const files::Path path = FilePath();
  perror::Result<> ok;
  if (messages_.empty()) {
    // Remove is called only for a file that exists. The order counter goes with the file and
    // starts at 1 again, which is harmless with no older message left to compare with.
    auto there = env.Exists(path);
    ok = !there ? perror::Result<>(perror::Fail(there.error())) : *there ? env.Remove(path) : perror::Result<>();
  } else {
    const auto bytes = Encode();
    ok = env.WriteWhole(path, bytes, files::kFileMode);
  }
  if (!ok) logger::L(ctx).Errorf("Failed to keep the parts of messages: %s", ok.error().Text());
  return ok;
}

std::vector<uint8_t> KeptParts::Encode() const {
  std::vector<uint8_t> out(kMagic.begin(), kMagic.end());
  Put(out, next_, 8);
  Put(out, messages_.size(), 4);
  for (const KeptMessage& m : messages_) {
    Put(out, m.Sn, 4);
    Put(out, m.ID, 4);
    Put(out, m.Length, 4);
    Put(out, m.Order, 8);
    // The states of all servers come before the first part, since they tell Decode which parts
    // follow. A message with three parts of 100 bytes takes 145 + 300 = 445 bytes.
    for (int i = 0; i < kParts; ++i) {
      Put(out, static_cast<uint8_t>(m.said[i]), 1);
      Put(out, m.times[i], 4);
    }
    for (int i = 0; i < kParts; ++i) {
      if (m.said[i] == Said::Part) out.insert(out.end(), m.parts[i].begin(), m.parts[i].end());
    }
  }
  return out;
}

std::optional<KeptParts> KeptParts::Decode(std::span<const uint8_t> bytes) {
  if (bytes.size() < kMagic.size() || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) return std::nullopt;
  Reader r(bytes.subspan(kMagic.size()));
  KeptParts out;
  uint64_t count = 0;
  // The count is checked before memory is reserved for it, so a damaged number cannot ask for a
  // huge block.
  if (!r.Take(out.next_, 8) || !r.Take(count, 4) || count > kMostMessages) return std::nullopt;
  out.messages_.reserve(static_cast<size_t>(count));
  for (uint64_t n = 0; n < count; ++n) {
    KeptMessage m;
    uint64_t sn = 0, id = 0, length = 0;
    if (!r.Take(sn, 4) || !r.Take(id, 4) || !r.Take(length, 4) || !r.Take(m.Order, 8)) return std::nullopt;
    if (length > 0xFFFF) return std::nullopt;
    m.Sn = static_cast<uint32_t>(sn);
    m.ID = static_cast<uint32_t>(id);
    m.Length = static_cast<uint32_t>(length);
    for (int i = 0; i < kParts; ++i) {
      uint64_t said = 0, time = 0;
      // Checked before the cast, so that a state outside the enum never gets into a message.
      if (!r.Take(said, 1) || !r.Take(time, 4) || said > static_cast<uint8_t>(Said::Other)) return std::nullopt;
      m.said[i] = static_cast<Said>(said);
      m.times[i] = static_cast<uint32_t>(time);
    }
    for (int i = 0; i < kParts; ++i) {
      if (m.said[i] == Said::Part && !r.Take(m.parts[i], m.Length)) return std::nullopt;
    }
    out.messages_.push_back(std::move(m));
  }
  // Bytes left over mean that the counts and the content disagree, so the whole file is refused.
  // The byte bounds are not checked here; the next Join applies them.
  if (!r.AtEnd()) return std::nullopt;
  return out;
}

}  // namespace bd::chat::messages
