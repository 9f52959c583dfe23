/*
 * Keeps the serial-number state of the test servers and turns it into offers. Install ties six
 * commands to one shared Issuer; tests prepare its state through the public setters, which lock
 * the mutex. SetAside picks free numbers for a session, OfferRecords packs such numbers into
 * bytes, and PickupNumber derives a coin's number from a seed.
 */
#include "tests/support/issuer.h"

#include <openssl/evp.h>

#include <algorithm>

namespace bd::testnet {

namespace {

constexpr uint8_t kGroupStable = 3;
constexpr uint8_t kAvailableSNs = 120;
constexpr uint8_t kCreate = 130;
constexpr uint8_t kFree = 150;
constexpr uint8_t kAllSNs = 160;
constexpr uint8_t kGroupShard = 10;
constexpr uint8_t kSwitchShard = 170;
constexpr uint8_t kPickup = 171;

constexpr uint32_t kDefaultFirst = 1;
constexpr uint32_t kDefaultLast = 16777216;

// Most significant byte first: 0x0701 is appended as 00 00 07 01.
void PutBe32(Bytes& b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}

}  // namespace

std::shared_ptr<Issuer> Issuer::Install(Network& net, const Number& adminKey) {
  auto issuer = std::make_shared<Issuer>(adminKey);
  // Each handler holds a copy of the shared pointer, so the Issuer lives as long as the handlers
  // do, even when the caller drops the returned one.
  auto bind = [issuer](Answer (Issuer::*handler)(ServerView, const Request&)) {
    return [issuer, handler](ServerView s, const Request& r) { return ((*issuer).*handler)(s, r); };
  };
  net.Register(kGroupStable, kAvailableSNs, bind(&Issuer::AvailableSNs));
  net.Register(kGroupStable, kCreate, bind(&Issuer::Create));
  net.Register(kGroupStable, kFree, bind(&Issuer::Free));
  net.Register(kGroupStable, kAllSNs, bind(&Issuer::AllSNs));
  net.Register(kGroupShard, kSwitchShard, bind(&Issuer::SwitchShard));
  net.Register(kGroupShard, kPickup, bind(&Issuer::Pickup));
  return issuer;
}

void Issuer::SetFreeRange(uint8_t denomination, uint32_t first, uint32_t last) {
  std::lock_guard lock(mu_);
  // Replaces an earlier range; numbers already set aside from the old one stay with their
  // sessions.
  freeRanges_[denomination] = {first, last};
}

void Issuer::Hold(int server, uint8_t denomination, uint32_t sn) {
  std::lock_guard lock(mu_);
  servers_.at(server).held.insert({denomination, sn});
}

bool Issuer::Holds(int server, uint8_t denomination, uint32_t sn) const {
  std::lock_guard lock(mu_);
  return servers_.at(server).held.contains({denomination, sn});
}

perror::Result<> Issuer::SeedLegacy(uint8_t shard, uint8_t denomination, uint32_t sn,
                                    const std::array<std::string, kServers>& ans) {
  // Every number is parsed before anything is stored, so one bad string leaves no server knowing
  // the coin. The mutex is left to the overload called at the end: it isn't recursive, and locking
  // it here too would deadlock.
  std::array<Number, kServers> numbers;
  for (int i = 0; i < kServers; ++i) {
    auto n = NumberFromHex(ans[i]);
    if (!n)
      return perror::FailPlain("legacy coin " + std::to_string(sn) + ": number " + std::to_string(i) +
                               " is not 32 hex digits");
    numbers[i] = *n;
  }
  return SeedLegacy(shard, denomination, sn, numbers);
}

perror::Result<> Issuer::SeedLegacy(uint8_t shard, uint8_t denomination, uint32_t sn, std::span<const Number> ans) {
  if (ans.size() != kServers) return perror::FailPlain("legacy coin " + std::to_string(sn) + ": not 25 numbers");
  std::lock_guard lock(mu_);
  // Server i gets number i; seeding the same coin again replaces its numbers.
  for (int i = 0; i < kServers; ++i) servers_[i].legacy[{shard, denomination, sn}] = ans[i];
  return {};
}

bool Issuer::KnowsLegacy(int server, uint8_t shard, uint8_t denomination, uint32_t sn) const {
  std::lock_guard lock(mu_);
  return servers_.at(server).legacy.contains({shard, denomination, sn});
}

int Issuer::Pickups(int server) const {
  std::lock_guard lock(mu_);
  return servers_.at(server).pickups;
}

bool Issuer::KeyMatches(std::span<const uint8_t> key) const {
  // The sizes are compared first because std::equal takes its length from `key` alone and would
  // read past adminKey_ for a longer one.
  return key.size() == adminKey_.size() && std::equal(key.begin(), key.end(), adminKey_.begin());
}

// Takes no lock, like SetAside: the caller must hold mu_.
bool Issuer::SetAsideByAnother(const ServerState& st, uint32_t session, const CoinKey& coin) const {
  for (const auto& [id, s] : st.sessions) {
    if (id != session && s.setAside.contains(coin)) return true;
  }
  return false;
}

std::vector<uint32_t> Issuer::SetAside(ServerState& st, uint32_t session, uint8_t denomination, int count) {
  auto range = freeRanges_.find(denomination);
  // 64 bits wide, so that a range ending at 4294967295 ends the loop; a 32-bit counter would wrap
  // to 0 and go on.
  const uint64_t first = range == freeRanges_.end() ? kDefaultFirst : range->second.first;
  const uint64_t last = range == freeRanges_.end() ? kDefaultLast : range->second.second;
  std::vector<uint32_t> taken;
  // Creates the session if it is new, even when no number turns out to be free.
  Session& s = st.sessions[session];
  for (uint64_t sn = first; sn <= last && static_cast<int>(taken.size()) < count; ++sn) {
    const CoinKey coin{denomination, static_cast<uint32_t>(sn)};
    // The session's own numbers are skipped too, so a repeated request gets further ones. With
    // range 1 to 5 and 2 held, a count of 3 takes 1, 3, 4; asking again takes 5 and returns fewer
    // than asked.
    if (st.held.contains(coin) || s.setAside.contains(coin) || SetAsideByAnother(st, session, coin)) continue;
    s.setAside.insert(coin);
    taken.push_back(coin.second);
  }
  return taken;
}

// For 5, 6, 7, 9, 11, 12 the ranges are 5-7 and 11-12 and the single is 9: den, 2, 1, then 5, 7,
// 11, 12, 9 in four bytes each, 23 bytes in all. A denomination without numbers adds nothing.
Bytes OfferRecords(const std::map<uint8_t, std::vector<uint32_t>>& numbers) {
  constexpr size_t kMaxPerRecord = 255;  // R and S are one byte each
  Bytes out;
  for (const auto& [den, sns] : numbers) {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    std::vector<uint32_t> singles;
    for (size_t i = 0; i < sns.size();) {
      size_t j = i;
      while (j + 1 < sns.size() && sns[j + 1] == sns[j] + 1) ++j;
      if (j > i) {
        ranges.push_back({sns[i], sns[j]});
      } else {
        singles.push_back(sns[i]);
      }
      i = j + 1;
    }
    size_t r = 0;
    size_t s = 0;
    // More than 255 of either kind spill into another record of the same denomination: 300 singles
    // make one record of 255 and one of 45.
    while (r < ranges.size() || s < singles.size()) {
      const size_t nr = std::min(kMaxPerRecord, ranges.size() - r);
      const size_t ns = std::min(kMaxPerRecord, singles.size() - s);
      out.push_back(den);
      out.push_back(static_cast<uint8_t>(nr));
      out.push_back(static_cast<uint8_t>(ns));
      for (size_t k = 0; k < nr; ++k, ++r) {
        PutBe32(out, ranges[r].first);
        PutBe32(out, ranges[r].second);
      }
      for (size_t k = 0; k < ns; ++k, ++s) PutBe32(out, singles[s]);
    }
  }
  return out;
}

Number PickupNumber(uint8_t denomination, uint32_t sn, std::span<const uint8_t, 16> seed) {
  uint8_t input[16] = {denomination, static_cast<uint8_t>(sn >> 24), static_cast<uint8_t>(sn >> 16),
                       static_cast<uint8_t>(sn >> 8), static_cast<uint8_t>(sn)};
  // Bytes 0 to 4 hold the denomination and serial number, so the seed's first five bytes have no
  // effect on the result.
  std::copy(seed.begin() + 5, seed.end(), input + 5);
  Number digest{};
  unsigned int size = 0;
  EVP_Digest(input, sizeof input, digest.data(), &size, EVP_md5(), nullptr);
  return digest;
}

}  // namespace bd::testnet
