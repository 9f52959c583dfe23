#include <openssl/rand.h>

#include <algorithm>
#include <array>

#include "tests/support/issuer.h"

// The administrator's group (3): free numbers set aside for a session,
// every number a server holds, and the creation and freeing of coins. Every
// request carries the admin key right after its session id (none for "all
// numbers").
namespace bd::testnet {

namespace {

constexpr size_t kSession = 4;
constexpr size_t kKey = 16;
constexpr size_t kCoin = 5;
// The fifteen denomination codes, in the order of the count bytes.
constexpr std::array<uint8_t, 15> kDenominations{248, 249, 250, 251, 252, 253, 254, 255, 0, 1, 2, 3, 4, 5, 6};

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

Number Fresh() {
  Number n{};
  RAND_bytes(n.data(), static_cast<int>(n.size()));
  return n;
}

bool IsDenomination(uint8_t d) {
  return std::find(kDenominations.begin(), kDenominations.end(), d) != kDenominations.end();
}

}  // namespace

Answer Issuer::AvailableSNs(ServerView s, const Request& r) {
  if (r.body.size() != kSession + kKey + kDenominations.size() + 1) return {kStatusInvalidLength, {}};
  if (!KeyMatches(std::span(r.body).subspan(kSession, kKey))) return {kStatusFailedAuth, {}};
  const uint32_t session = Be32(r.body.data());
  std::lock_guard lock(mu_);
  ServerState& st = servers_[s.index];
  std::map<uint8_t, std::vector<uint32_t>> offer;
  for (size_t d = 0; d < kDenominations.size(); ++d) {
    const int count = r.body[kSession + kKey + d];
    if (count > 0) offer[kDenominations[d]] = SetAside(st, session, kDenominations[d], count);
  }
  return {kStatusSuccess, OfferRecords(offer)};
}

Answer Issuer::AllSNs(ServerView s, const Request& r) {
  if (r.body.size() != kKey + 1) return {kStatusInvalidLength, {}};
  if (!KeyMatches(std::span(r.body).first(kKey))) return {kStatusFailedAuth, {}};
  const uint8_t den = r.body[kKey];
  std::lock_guard lock(mu_);
  Bytes bitmap;
  for (const auto& [d, sn] : servers_[s.index].held) {
    if (d != den) continue;
    if (bitmap.size() <= sn / 8) bitmap.resize(sn / 8 + 1, 0);
    bitmap[sn / 8] |= static_cast<uint8_t>(1u << (sn % 8));
  }
  Bytes out{den};
  const uint32_t n = static_cast<uint32_t>(bitmap.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(n >> shift));
  out.insert(out.end(), bitmap.begin(), bitmap.end());
  return {kStatusSuccess, std::move(out)};
}

Answer Issuer::Create(ServerView s, const Request& r) {
  const size_t head = kSession + kKey;
  if (r.body.size() <= head || (r.body.size() - head) % kCoin != 0) return {kStatusInvalidLength, {}};
  if (!KeyMatches(std::span(r.body).subspan(kSession, kKey))) return {kStatusFailedAuth, {}};
  const uint32_t session = Be32(r.body.data());
  std::lock_guard lock(mu_);
  ServerState& st = servers_[s.index];
  std::vector<CoinKey> coins;
  for (size_t at = head; at < r.body.size(); at += kCoin) {
    const CoinKey coin{r.body[at], Be32(&r.body[at + 1])};
    // Numbers that another session set aside are not this caller's to take.
    if (!IsDenomination(coin.first) || SetAsideByAnother(st, session, coin)) return {kStatusFail, {}};
    coins.push_back(coin);
  }
  Bytes numbers;
  for (const auto& coin : coins) {
    // A coin that exists keeps its number: creating it again must not take
    // it from its owner.
    std::optional<Number> an = st.held.contains(coin) ? s.ledger.Get(coin.first, coin.second) : std::nullopt;
    if (!an) {
      an = Fresh();
      s.ledger.Set(coin.first, coin.second, *an);
      st.held.insert(coin);
    }
    auto it = st.sessions.find(session);
    if (it != st.sessions.end()) it->second.setAside.erase(coin);
    numbers.insert(numbers.end(), an->begin(), an->end());
  }
  return {kStatusSuccess, std::move(numbers)};
}

Answer Issuer::Free(ServerView s, const Request& r) {
  const size_t head = kSession + kKey;
  if (r.body.size() <= head || (r.body.size() - head) % kCoin != 0) return {kStatusInvalidLength, {}};
  if (!KeyMatches(std::span(r.body).subspan(kSession, kKey))) return {kStatusFailedAuth, {}};
  std::lock_guard lock(mu_);
  ServerState& st = servers_[s.index];
  for (size_t at = head; at < r.body.size(); at += kCoin) {
    const CoinKey coin{r.body[at], Be32(&r.body[at + 1])};
    if (st.held.erase(coin) > 0) s.ledger.Set(coin.first, coin.second, Fresh());  // its old number no longer passes
  }
  return {kStatusSuccess, {}};
}

}  // namespace bd::testnet
