#include <algorithm>
#include <array>
#include <set>

#include "tests/support/issuer.h"

// The shard group (10): a shard switch gives up legacy coins, proven by the
// XOR of their numbers for this server, and sets aside current serial
// numbers worth their value, one digit of the value per denomination; a
// pick-up claims numbers of that offer under numbers made from the caller's
// seed.
namespace bd::testnet {

namespace {

constexpr size_t kSession = 4;
constexpr size_t kSwitchHead = 22;  // session, shard, 0, XOR of the numbers
constexpr size_t kPickupHead = 20;  // session, seed
constexpr size_t kCoin = 5;
constexpr uint8_t kShardOfQx2 = 2;  // each of its coins is worth 85.125 coins

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

Answer Issuer::SwitchShard(ServerView s, const Request& r) {
  if (r.body.size() <= kSwitchHead || (r.body.size() - kSwitchHead) % kCoin != 0) return {kStatusInvalidLength, {}};
  const uint32_t session = Be32(r.body.data());
  const uint8_t shard = r.body[4];
  if (shard != r.head.shard) return {kStatusFail, {}};
  std::lock_guard lock(mu_);
  ServerState& st = servers_[s.index];

  std::set<std::tuple<uint8_t, uint8_t, uint32_t>> coins;
  Number sum{};
  uint64_t faceValue = 0;
  for (size_t at = kSwitchHead; at < r.body.size(); at += kCoin) {
    const std::tuple<uint8_t, uint8_t, uint32_t> coin{shard, r.body[at], Be32(&r.body[at + 1])};
    auto it = st.legacy.find(coin);
    // Unknown, already switched or named twice: the whole list is refused.
    if (it == st.legacy.end() || !coins.insert(coin).second) return {kStatusFail, {}};
    for (size_t b = 0; b < sum.size(); ++b) sum[b] ^= it->second[b];
    faceValue += r.body[at];
  }
  if (!std::equal(sum.begin(), sum.end(), r.body.begin() + 6)) return {kStatusFail, {}};

  for (const auto& coin : coins) st.legacy.erase(coin);
  const uint64_t value = shard == kShardOfQx2 ? coins.size() * 681 / 8 : faceValue;
  std::map<uint8_t, std::vector<uint32_t>> offer;
  st.sessions[session].fromShardSwitch = true;
  uint64_t rest = value;
  for (uint8_t den = 0; den <= 6 && rest > 0; ++den, rest /= 10) {
    const int digit = static_cast<int>(rest % 10);
    if (digit > 0) offer[den] = SetAside(st, session, den, digit);
  }
  return {kStatusSuccess, OfferRecords(offer)};
}

Answer Issuer::Pickup(ServerView s, const Request& r) {
  std::lock_guard lock(mu_);
  ServerState& st = servers_[s.index];
  ++st.pickups;
  if (r.body.size() <= kPickupHead || (r.body.size() - kPickupHead) % kCoin != 0) return {kStatusInvalidLength, {}};
  auto session = st.sessions.find(Be32(r.body.data()));
  if (session == st.sessions.end() || !session->second.fromShardSwitch) return {kStatusFail, {}};
  std::set<CoinKey> coins;
  for (size_t at = kPickupHead; at < r.body.size(); at += kCoin) {
    const CoinKey coin{r.body[at], Be32(&r.body[at + 1])};
    if (!session->second.setAside.contains(coin) || !coins.insert(coin).second) return {kStatusFail, {}};
  }
  const std::span<const uint8_t, 16> seed(r.body.data() + kSession, 16);
  for (const auto& coin : coins) {
    s.ledger.Set(coin.first, coin.second, PickupNumber(coin.first, coin.second, seed));
    st.held.insert(coin);
  }
  st.sessions.erase(session);
  return {kStatusSuccess, {}};
}

}  // namespace bd::testnet
