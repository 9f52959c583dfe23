/*
 * Plays the AI side of the chat servers: a posted prompt becomes a held answer, a poll lists the
 * held answers, a get hands one over, and a payment moves coins out of the payer's hands. Each
 * request must first name a coin the server holds. A payment is settled at once or queued, and the
 * queue is settled around the coin servers' own checks, whose handlers are wrapped for that. One
 * mutex guards the state of all servers, including the switches that make a server misbehave.
 */
#include "tests/support/chat_ai_commands.h"

#include <openssl/rand.h>

#include <algorithm>
#include <sstream>

namespace bd::testnet::chat {

namespace {

constexpr uint16_t kAiPoll = 182;
constexpr uint16_t kAiGet = 184;
constexpr uint16_t kAiPay = 185;
constexpr uint16_t kAiPostStream = 186;
constexpr size_t kIdentity = 3 + 16;
// Two bytes not read here, the denomination, a serial number of 4 bytes, then one number of 16 for
// each coin server: 7 + 25 * 16 = 407.
constexpr size_t kCoinRecord = 407;
constexpr uint8_t kPayWalletCoins = 3;
// Coin servers that must hold a paid coin's number: a coin the wallet
// counts as authentic.
constexpr int kMinHeld = 14;

// Reads n bytes, at most 4, with the highest first: 01 02 03 gives 66051. It checks no bounds, so
// callers test the body's length before they call it.
uint32_t Be(const Bytes& b, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t k = 0; k < n; ++k) v = v << 8 | b[at + k];
  return v;
}

// The reverse of Be: appends the low n bytes of v and drops the higher ones. 26000 in 3 bytes
// becomes 00 65 90.
void Put(Bytes& out, uint32_t v, size_t n) {
  for (size_t k = n; k-- > 0;) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// The request names a coin this server holds with the number sent.
bool Identified(ServerView s, const Bytes& body) {
  if (body.size() < kIdentity) return false;
  const auto held = s.ledger.Get(Be(body, 0, 3));
  return held && std::equal(held->begin(), held->end(), body.begin() + 3);
}

size_t Words(const std::string& text) {
  std::istringstream in(text);
  size_t n = 0;
  for (std::string w; in >> w;) ++n;
  return n;
}

}  // namespace

std::shared_ptr<AiService> AiService::Install(Network& chat, testnet::Network* coins) {
  auto svc = std::shared_ptr<AiService>(new AiService());
  svc->coins_ = coins;
  // Only handlers already registered are wrapped, so the coin servers need their check commands
  // before this runs.
  if (coins != nullptr) svc->WatchChecks(*coins);
  chat.Register(kAiPoll, [svc](ServerView s, const Request& r) { return svc->Poll(s, r); });
  chat.Register(kAiPostStream, [svc](ServerView s, const Request& r) { return svc->Post(s, r); });
  chat.Register(kAiGet, [svc](ServerView s, const Request& r) { return svc->Get(s, r); });
  chat.Register(kAiPay, [svc](ServerView s, const Request& r) { return svc->Pay(s, r); });
  return svc;
}

void RegisterAiCommands(Network& net) { AiService::Install(net, nullptr); }

// Lists the payer's answers in records of 11 bytes, without their text, and removes none. A payer
// with no answers gets success with an empty body, unless made-up records are set.
Answer AiService::Poll(ServerView s, const Request& r) {
  const Bytes& body = r.frame.body;
  if (body.size() != kIdentity) return Answer{kInvalidLength, {}};
  if (!Identified(s, body)) return Answer{kFail, {}};
  std::lock_guard lock(mu_);
  Bytes out;
  auto& st = servers_[s.index];
  if (auto it = st.held.find(Be(body, 0, 3)); it != st.held.end()) {
    for (const AiAnswer& a : it->second) {
      Put(out, a.id, 4);
      Put(out, a.from, 3);
      Put(out, static_cast<uint32_t>(a.text.size()), 2);
      Put(out, a.conversation, 2);
    }
  }
  out.insert(out.end(), st.madeUp.begin(), st.madeUp.end());
  return Answer{kSuccess, std::move(out)};
}

// The fixed part ends at byte 32 (19 + 13), so a body of exactly 32 bytes is a prompt with empty
// text and is accepted.
Answer AiService::Post(ServerView s, const Request& r) {
  const Bytes& body = r.frame.body;
  if (body.size() < kIdentity + 13) return Answer{kInvalidLength, {}};
  if (!Identified(s, body)) return Answer{kFail, {}};
  Prompt p;
  p.payer = Be(body, 0, 3);
  p.to = Be(body, 19, 3);
  p.msgID = Be(body, 22, 4);
  p.time = Be(body, 26, 4);
  p.conversation = static_cast<uint16_t>(Be(body, 30, 2));
  p.text.assign(body.begin() + 32, body.end());

  std::lock_guard lock(mu_);
  auto& st = servers_[s.index];
  AiAnswer a;
  // Ids of the answers are the server's own, distinct across servers.
  a.id = static_cast<uint32_t>(s.index + 1) << 24 | st.nextID++;
  a.from = p.to;
  a.conversation = p.conversation;
  a.time = p.time;
  a.text = "KOLVA" + std::to_string(s.index) + " heard " + std::to_string(Words(p.text)) + " words";
  a.promptTokens = static_cast<uint32_t>(Words(p.text));
  // Three words sent to server 0 give "KOLVA0 heard 3 words", so 3 prompt tokens and 4 consumed.
  a.consumedTokens = unfinished_ ? 0 : static_cast<uint32_t>(Words(a.text));
  st.held[p.payer].push_back(std::move(a));
  st.prompts.push_back(std::move(p));
  return Answer{kSuccess, {}};
}

Answer AiService::Get(ServerView s, const Request& r) {
  const Bytes& body = r.frame.body;
  if (body.size() != kIdentity + 4) return Answer{kInvalidLength, {}};
  if (!Identified(s, body)) return Answer{kFail, {}};
  const uint32_t payer = Be(body, 0, 3);
  const uint32_t id = Be(body, 19, 4);
  std::lock_guard lock(mu_);
  auto& st = servers_[s.index];
  auto& held = st.held[payer];
  auto it = std::find_if(held.begin(), held.end(), [id](const AiAnswer& a) { return a.id == id; });
  if (it == held.end()) return Answer{kFail, {}};
  // Copied because the erase below would leave the iterator dangling. Once erased, a second get of
  // the same id fails; a repeating server keeps the answer.
  const AiAnswer a = *it;
  if (!st.repeating) held.erase(it);
  Bytes out;
  Put(out, 1, 2);
  Put(out, a.from, 3);
  Put(out, st.inventing ? a.id + 1000 : a.id, 4);
  Put(out, a.time, 4);
  Put(out, a.promptTokens, 4);
  Put(out, a.consumedTokens, 4);
  out.insert(out.end(), a.text.begin(), a.text.end());
  return Answer{kSuccess, std::move(out)};
}

// Checks every coin before it takes one, so a single bad coin fails the whole payment and leaves
// the ledgers as they were. With one coin the body is 19 + 1 + 407 = 427 bytes.
Answer AiService::Pay(ServerView s, const Request& r) {
  const Bytes& body = r.frame.body;
  if (body.size() < kIdentity + 1) return Answer{kInvalidLength, {}};
  if (!Identified(s, body)) return Answer{kFail, {}};
  if (body[kIdentity] != kPayWalletCoins || coins_ == nullptr) return Answer{kFail, {}};
  const size_t payload = body.size() - kIdentity - 1;
  if (payload == 0 || payload % kCoinRecord != 0) return Answer{kInvalidLength, {}};

  Pending p;
  p.server = s.index;
  for (size_t at = kIdentity + 1; at < body.size(); at += kCoinRecord) {
    PaidCoin c{body[at + 2], Be(body, at + 3, 4)};
    std::array<Number, kServers> sent{};
    for (int k = 0; k < kServers; ++k) {
      std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(at + 7 + 16 * k), sent[k].size(), sent[k].begin());
    }
    if (HeldAsSent(c, sent) < kMinHeld) return Answer{kFail, {}};
    p.coins.emplace_back(c, sent);
  }
  // Every coin is good: the server takes them all, now or later.
  std::lock_guard lock(mu_);
  const ServerState& st = servers_[s.index];
  // Fixed as the payment arrives: a later SetTake does not change payments already queued.
  p.when = st.take;
  if (p.when == Take::AtOnce) {
    TakeLocked(p);
  } else {
    pending_.push_back(std::move(p));
  }
  // A refusing server answers fail although the coins were taken or queued, so the payer cannot
  // conclude from the answer that they are still its own.
  return Answer{st.refusing ? kFail : kSuccess, {}};
}

void AiService::WatchChecks(testnet::Network& coins) {
  // The groups and codes of detect, pown and find.
  constexpr std::pair<uint8_t, uint8_t> kChecks[] = {{1, 10}, {1, 20}, {2, 60}};
  // Weak, so that the coin network's handlers do not keep the service alive; once it is gone, they
  // just pass requests on. The mutex is free while the inner handler runs.
  std::weak_ptr<AiService> weak = weak_from_this();
  for (const auto& [group, command] : kChecks) {
    auto inner = coins.HandlerOf(group, command);
    if (!inner) continue;
    coins.Register(group, command, [weak, inner = *inner](testnet::ServerView s, const testnet::Request& r) {
      auto svc = weak.lock();
      if (svc) svc->BeforeCheck();
      testnet::Answer a = inner(s, r);
      if (svc) svc->AfterCheck();
      return a;
    });
  }
}

// Runs before the inner handler reads the ledger, so the very check that triggers the taking
// already meets the new numbers.
void AiService::BeforeCheck() {
  std::lock_guard lock(mu_);
  std::erase_if(pending_, [this](const Pending& p) {
    if (p.when != Take::BeforeNextCheck) return false;
    TakeLocked(p);
    return true;
  });
}

// Counts answers to any watched check at any coin server, whatever coins they were about. With 25
// servers, the 24th answer leaves the payment queued and the 25th takes it.
void AiService::AfterCheck() {
  std::lock_guard lock(mu_);
  std::erase_if(pending_, [this](Pending& p) {
    if (p.when != Take::AfterFirstCheck || ++p.checksAnswered < kServers) return false;
    TakeLocked(p);
    return true;
  });
}

// The caller holds the mutex. Taking a coin means giving it fresh random numbers at the coin
// servers, which makes the payer's numbers worthless.
void AiService::TakeLocked(const Pending& p) {
  std::vector<PaidCoin> taken;
  for (const auto& [c, sent] : p.coins) {
    // Counted again because the numbers may have changed since the payment was accepted. This also
    // skips a coin listed twice in one payment: its first taking has already replaced the numbers.
    if (HeldAsSent(c, sent) < kMinHeld) continue;
    for (int k = 0; k < kServers; ++k) {
      Number fresh{};
      if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) continue;
      coins_->LedgerOf(k).Set(c.denomination, c.sn, fresh);
    }
    taken.push_back(c);
  }
  // A payment whose coins have all slipped away is not counted.
  if (taken.empty()) return;
  auto& st = servers_[p.server];
  ++st.payments;
  st.paid.insert(st.paid.end(), taken.begin(), taken.end());
}

// A coin missing from a ledger counts as not held. Needs the coin network, which Pay makes sure of
// before anything is queued.
int AiService::HeldAsSent(const PaidCoin& c, const std::array<Number, kServers>& sent) const {
  int held = 0;
  for (int k = 0; k < kServers; ++k) {
    const auto an = coins_->LedgerOf(k).Get(c.denomination, c.sn);
    if (an && *an == sent[k]) ++held;
  }
  return held;
}

// True while a queued payment could still take the coin. Once the wallet has renewed it at 12 of
// 25 servers, 13 old numbers remain, fewer than 14, and the answer is false.
bool AiService::CanTake(uint8_t denomination, uint32_t sn) const {
  std::lock_guard lock(mu_);
  for (const Pending& p : pending_) {
    for (const auto& [c, sent] : p.coins) {
      if (c.denomination == denomination && c.sn == sn && HeldAsSent(c, sent) >= kMinHeld) return true;
    }
  }
  return false;
}

void AiService::SetTake(int server, Take when) {
  std::lock_guard lock(mu_);
  servers_.at(server).take = when;
}

void AiService::SetRefusing(int server, bool on) {
  std::lock_guard lock(mu_);
  servers_.at(server).refusing = on;
}

// Replaces the earlier records; a count of 0 clears them. They have the layout Poll writes but are
// not held as answers, so being listed does not make them available to Get.
void AiService::SetMadeUp(int server, size_t count) {
  Bytes records;
  records.reserve(11 * count);
  for (size_t k = 0; k < count; ++k) {
    Put(records, kMadeUpIds + static_cast<uint32_t>(k), 4);
    Put(records, 26000, 3);
    Put(records, 2, 2);
    Put(records, 1, 2);
  }
  std::lock_guard lock(mu_);
  servers_.at(server).madeUp = std::move(records);
}

// Applies to answers made from now on; those already held keep their token counts.
void AiService::SetUnfinished(bool on) {
  std::lock_guard lock(mu_);
  unfinished_ = on;
}

void AiService::SetRepeating(int server, bool on) {
  std::lock_guard lock(mu_);
  servers_.at(server).repeating = on;
}

void AiService::SetInventing(int server, bool on) {
  std::lock_guard lock(mu_);
  servers_.at(server).inventing = on;
}

// Puts an answer in place directly, without recording a prompt.
void AiService::Hold(int server, uint32_t payer, AiAnswer a) {
  std::lock_guard lock(mu_);
  servers_.at(server).held[payer].push_back(std::move(a));
}

std::vector<AiService::Prompt> AiService::Prompts(int server) const {
  std::lock_guard lock(mu_);
  return servers_.at(server).prompts;
}

std::vector<AiService::PaidCoin> AiService::Paid(int server) const {
  std::lock_guard lock(mu_);
  return servers_.at(server).paid;
}

int AiService::Payments(int server) const {
  std::lock_guard lock(mu_);
  return servers_.at(server).payments;
}

std::vector<AiService::AiAnswer> AiService::Held(int server, uint32_t payer) const {
  std::lock_guard lock(mu_);
  const auto& held = servers_.at(server).held;
  // A lookup that adds nothing: an unknown payer gives an empty list.
  auto it = held.find(payer);
  return it == held.end() ? std::vector<AiAnswer>{} : it->second;
}

}  // namespace bd::testnet::chat
