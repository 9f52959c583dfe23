/*
 * Keeps posted fragments in memory, per server and recipient, and answers the post, poll and get
 * commands from them. The three handlers share one Mailboxes, which also holds the switches that
 * make a server repeat, invent or refuse messages. Each handler checks the body's length first,
 * then the identity coin, and only then touches the boxes. A client polls for ids and fragment
 * lengths and passes the ids to get. The Mailboxes methods lock for themselves and return copies,
 * so a handler works on its results without the lock.
 */
#include "tests/support/chat_message_commands.h"

#include <algorithm>

// Written from the message commands' tables: bodies after the challenge,
// big-endian, serial numbers in 3 bytes.
namespace bd::testnet::chat {

namespace {

constexpr uint16_t kPoll = 172;
constexpr uint16_t kPost = 173;
constexpr uint16_t kGet = 174;
constexpr size_t kSn = 3;
constexpr size_t kAn = 16;
constexpr size_t kAuth = kSn + kAn;
// Bytes before the fragment: sn 0-2, an 3-18, recipient 19-21, id 22-25, part 26-27, time 28-31.
constexpr size_t kPostHead = 32;

// The serial number and number that open the body name a coin this server
// holds.
bool Authentic(const ServerView& s, const Bytes& body) {
  if (body.size() < kAuth) return false;
  const auto held = s.ledger.Get(GetSn(body, 0));
  return held && std::equal(held->begin(), held->end(), body.begin() + kSn);
}

}  // namespace

void Mailboxes::Put(int server, uint32_t to, StoredMessage m) {
  std::lock_guard lock(mu_);
  auto& box = boxes_.at(server)[to];
  // Only the id is compared, not the part or sender. A replaced message moves to the end of the
  // box, and so to the end of the next poll.
  std::erase_if(box, [&](const StoredMessage& old) { return old.id == m.id; });
  box.push_back(std::move(m));
}

std::vector<StoredMessage> Mailboxes::For(int server, uint32_t to) const {
  std::lock_guard lock(mu_);
  const auto& boxes = boxes_.at(server);
  const auto it = boxes.find(to);
  return it == boxes.end() ? std::vector<StoredMessage>() : it->second;
}

std::optional<StoredMessage> Mailboxes::Find(int server, uint32_t to, uint32_t id) const {
  std::lock_guard lock(mu_);
  const auto& boxes = boxes_.at(server);
  const auto box = boxes.find(to);
  if (box == boxes.end()) return std::nullopt;
  const auto it = std::find_if(box->second.begin(), box->second.end(), [&](const StoredMessage& m) { return m.id == id; });
  if (it == box->second.end()) return std::nullopt;
  return *it;
}

void Mailboxes::SetRepeat(int server, int times) {
  std::lock_guard lock(mu_);
  repeat_.at(server) = times;
}

int Mailboxes::Repeat(int server) const {
  std::lock_guard lock(mu_);
  // The counts start at 0, which here means once; without the lower bound an untouched server
  // would hand out nothing.
  return std::max(1, repeat_.at(server));
}

void Mailboxes::SetMadeUp(int server, size_t count) {
  std::lock_guard lock(mu_);
  madeUp_.at(server) = count;
}

size_t Mailboxes::MadeUp(int server) const {
  std::lock_guard lock(mu_);
  return madeUp_.at(server);
}

void Mailboxes::SetHandOutOnce(bool on) {
  std::lock_guard lock(mu_);
  handOutOnce_ = on;
}

bool Mailboxes::HandsOutOnce() const {
  std::lock_guard lock(mu_);
  return handOutOnce_;
}

void Mailboxes::RefuseGetsOf(int server, uint32_t id) {
  std::lock_guard lock(mu_);
  refused_.at(server).push_back(id);
}

void Mailboxes::AnswerGetsOf(int server, uint32_t id) {
  std::lock_guard lock(mu_);
  // Removes every entry of the id, so one call is enough even if it was refused several times.
  std::erase(refused_.at(server), id);
}

bool Mailboxes::Refuses(int server, uint32_t id) const {
  std::lock_guard lock(mu_);
  const auto& ids = refused_.at(server);
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void Mailboxes::Drop(int server, uint32_t to, uint32_t id) {
  std::lock_guard lock(mu_);
  std::erase_if(boxes_.at(server)[to], [&](const StoredMessage& m) { return m.id == id; });
}

std::shared_ptr<Mailboxes> RegisterMessageCommands(Network& net) {
  auto boxes = std::make_shared<Mailboxes>();

  net.Register(kPost, [boxes](ServerView s, const Request& r) {
    const Bytes& b = r.frame.body;
    // An empty fragment is accepted: a body of exactly 32 bytes stores a message of length 0.
    if (b.size() < kPostHead) return Answer{kInvalidLength, {}};
    if (!Authentic(s, b)) return Answer{kFail, {}};
    // A fragment's length is announced in 16 bits.
    if (b.size() - kPostHead > 0xFFFF) return Answer{kInvalidLength, {}};
    StoredMessage m;
    m.from = GetSn(b, 0);
    m.id = GetU32(b, 22);
    m.part = static_cast<uint16_t>(b[26] << 8 | b[27]);
    m.time = GetU32(b, 28);
    m.fragment.assign(b.begin() + kPostHead, b.end());
    boxes->Put(s.index, GetSn(b, 19), std::move(m));
    return Answer{kSuccess, {}};
  });

  net.Register(kPoll, [boxes](ServerView s, const Request& r) {
    const Bytes& b = r.frame.body;
    if (b.size() != kAuth) return Answer{kInvalidLength, {}};
    if (!Authentic(s, b)) return Answer{kFail, {}};
    Bytes out;
    const int times = boxes->Repeat(s.index);
    // Each record takes 9 bytes: id 4, sender 3, length 2. Two messages held, repeated twice, with
    // three made-up ones give 4 * 9 + 3 * 9 = 63 bytes.
    for (const auto& m : boxes->For(s.index, GetSn(b, 0))) {
      for (int t = 0; t < times; ++t) {
        PutU32(out, m.id);
        PutSn(out, m.from);
        PutU16(out, static_cast<uint16_t>(m.fragment.size()));
      }
    }
    const size_t madeUp = boxes->MadeUp(s.index);
    out.reserve(out.size() + 9 * madeUp);
    for (size_t k = 0; k < madeUp; ++k) {
      PutU32(out, Mailboxes::kMadeUpIds + static_cast<uint32_t>(k));
      PutSn(out, 1);
      PutU16(out, 2);
    }
    return Answer{kSuccess, std::move(out)};
  });

  net.Register(kGet, [boxes](ServerView s, const Request& r) {
    const Bytes& b = r.frame.body;
    // The first test keeps the subtraction from wrapping below zero. A get without ids passes and
    // is answered with count 0.
    if (b.size() < kAuth || (b.size() - kAuth) % 4 != 0) return Answer{kInvalidLength, {}};
    if (!Authentic(s, b)) return Answer{kFail, {}};
    const uint32_t to = GetSn(b, 0);
    // Done before anything is collected: one refused id refuses the whole get, and no message is
    // dropped for it.
    for (size_t at = kAuth; at < b.size(); at += 4) {
      if (boxes->Refuses(s.index, GetU32(b, at))) return Answer{kFail, {}};
    }
    const int times = boxes->Repeat(s.index);
    // The count has 16 bits and the answer's size 24: what does not fit is
    // left for the next get.
    std::vector<StoredMessage> found;
    // Starts with the answer header and the count. Each message adds 13 bytes (sender 3, id 4,
    // time 4, part 2) and its fragment, so two fragments of 100 bytes make 14 + 2 * 113 = 240.
    size_t size = kAnswerHead + 2;
    for (size_t at = kAuth; at < b.size(); at += 4) {
      auto m = boxes->Find(s.index, to, GetU32(b, at));
      // An id not held here, such as a made-up one from the poll, is left out without failing the
      // get.
      if (!m) continue;
      for (int t = 0; t < times && found.size() < 0xFFFF && size + 13 + m->fragment.size() <= 0xFFFFFF; ++t) {
        size += 13 + m->fragment.size();
        found.push_back(*m);
      }
    }
    Bytes out;
    PutU16(out, static_cast<uint16_t>(found.size()));
    for (const auto& m : found) {
      PutSn(out, m.from);
      PutU32(out, m.id);
      PutU32(out, m.time);
      PutU16(out, m.part);
    }
    // The fragments follow all the records, in the same order. The records carry no length, so a
    // reader needs the lengths the poll announced to split them.
    for (const auto& m : found) out.insert(out.end(), m.fragment.begin(), m.fragment.end());
    if (boxes->HandsOutOnce()) {
      // Goes through what was found, not what was asked, so a message that did not fit stays in
      // its box. Dropping a repeated one again does nothing.
      for (const auto& m : found) boxes->Drop(s.index, to, m.id);
    }
    return Answer{kSuccess, std::move(out)};
  });
  return boxes;
}

}  // namespace bd::testnet::chat
