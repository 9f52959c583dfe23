/*
 * Plays the receiving side of a chat payment in simulations. One shared object handles the payment
 * command: it splits a request into coin records, notes the numbers sent, and then lets the chosen
 * server take coins by writing fresh numbers into the coin servers' ledgers. Silence is produced
 * separately, through the chat network's faults. One mutex guards the killed flag and the memory
 * of coins.
 */
#include "tests/sim/chat_payee.h"

#include <openssl/rand.h>

namespace bd::sim {

namespace {

namespace chat = testnet::chat;

constexpr uint16_t kAiPay = 185;
constexpr size_t kIdentity = 3 + 16;  // the payer's serial number and its number for the server
// 7 bytes come before the numbers, and 25 numbers of 16 bytes follow: 7 + 400 = 407.
constexpr size_t kCoinRecord = 407;   // split, 0, denomination, serial number, 25 numbers
constexpr uint8_t kPayWalletCoins = 3;
constexpr int kQuorum = 14;

// Most significant byte first: 0, 0, 1, 2 gives 258. The caller must make sure that four bytes
// remain at `at`.
uint32_t Be32(const chat::Bytes& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

}  // namespace

std::shared_ptr<ChatPayee> ChatPayee::Install(chat::Network& net, testnet::Network& coins, int server, Mode mode) {
  std::shared_ptr<ChatPayee> payee(new ChatPayee(net, coins, server, mode));
  net.ClearFaults();
  // The handler holds a share of the payee, which keeps it alive as long as it is registered.
  net.Register(kAiPay, [payee](chat::ServerView s, const chat::Request& r) { return payee->Pay(s, r); });
  payee->SetSilence(false);
  return payee;
}

// Replaces the whole fault setting of each chat server, so faults set by other means do not
// survive a call.
void ChatPayee::SetSilence(bool killed) {
  // No answer: the connection closes before a byte of it.
  for (int i = 0; i < testnet::kServers; ++i) {
    chat::Faults f;
    if (killed || (i == server_ && mode_ == Mode::TakesSilently)) f.shortAnswer = 0;
    chat_.SetFaults(i, f);
  }
}

void ChatPayee::Kill() {
  {
    std::lock_guard lock(mu_);
    killed_ = true;
  }
  SetSilence(true);
}

void ChatPayee::Revive() {
  {
    std::lock_guard lock(mu_);
    killed_ = false;
  }
  SetSilence(false);
}

// Returns a copy made under the lock, so callers can walk it while payments go on.
std::map<Coin, ChatPayee::Seen> ChatPayee::Known() const {
  std::lock_guard lock(mu_);
  return known_;
}

bool ChatPayee::Take(const Coin& c, const Numbers& sent, Seen& seen) {
  int held = 0;
  for (int k = 0; k < testnet::kServers; ++k) held += coins_.LedgerOf(k).Get(c.first, c.second) == sent[k];
  if (held < kQuorum) return false;
  // All numbers are drawn before a ledger is touched, so a failing random source leaves the coin
  // as it was.
  Numbers drawn{};
  for (auto& n : drawn) {
    if (RAND_bytes(n.data(), static_cast<int>(n.size())) != 1) return false;
  }
  for (int k = 0; k < testnet::kServers; ++k) {
    // A server that holds some other number keeps it: if 20 of 25 match, 20 change, though all 25
    // drawn numbers are remembered.
    if (coins_.LedgerOf(k).Get(c.first, c.second) == sent[k]) coins_.LedgerOf(k).Set(c.first, c.second, drawn[k]);
  }
  seen.drawn = drawn;
  return true;
}

chat::Answer ChatPayee::Pay(chat::ServerView s, const chat::Request& r) {
  const chat::Bytes& body = r.frame.body;
  std::lock_guard lock(mu_);
  if (killed_) return chat::Answer{chat::kFail, {}};  // never reaches anybody: the answer is cut
  // One coin makes 19 + 1 + 407 = 427 bytes. A body without a record, or with part of one, is
  // refused before anything is noted.
  if (body.size() <= kIdentity + 1 || body[kIdentity] != kPayWalletCoins ||
      (body.size() - kIdentity - 1) % kCoinRecord != 0) {
    return chat::Answer{chat::kInvalidLength, {}};
  }
  std::vector<std::pair<Coin, Numbers>> paid;
  for (size_t at = kIdentity + 1; at < body.size(); at += kCoinRecord) {
    const Coin c{body[at + 2], Be32(body, at + 3)};
    Numbers sent{};
    for (int k = 0; k < testnet::kServers; ++k) {
      std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(at + 7 + 16 * k), sent[k].size(), sent[k].begin());
    }
    // Noted before the server and mode are looked at, since a server that refuses has seen the
    // numbers as well.
    known_[c].sent.push_back(sent);
    paid.emplace_back(c, sent);
  }
  if (s.index != server_ || mode_ == Mode::Refuses) return chat::Answer{chat::kFail, {}};
  // Rounds down: of three coins one is taken, of a single coin none.
  const size_t taking = mode_ == Mode::TakesHalf ? paid.size() / 2 : paid.size();
  bool all = taking == paid.size();
  // Take stands first in the condition, so the remaining coins are still tried after one fails.
  for (size_t k = 0; k < taking; ++k) all = Take(paid[k].first, paid[k].second, known_[paid[k].first]) && all;
  return chat::Answer{all ? chat::kSuccess : chat::kFail, {}};
}

}  // namespace bd::sim
