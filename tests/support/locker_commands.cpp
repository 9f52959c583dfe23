#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "tests/support/service_commands.h"
#include "tests/support/verdicts.h"

// Lockers: server i moves proven coins under locker key i by making the key
// the coins' number, lists a locker's coins to whoever knows its key, and
// hands them over to new numbers of the remover's choice.
namespace bd::testnet {

namespace {

using namespace service;

constexpr uint8_t kGroupAuth = 1;
constexpr uint8_t kDetectSum = 11;
constexpr uint8_t kGroupLocker = 8;
constexpr uint8_t kStoreSum = 82;
constexpr uint8_t kPeek = 83;
constexpr uint8_t kRemove = 84;

constexpr size_t kEntry = 5;    // denomination, serial number
constexpr size_t kNumber = 16;  // a number, a sum or a key

struct Lockers : LockerView {
  explicit Lockers(Network& n) : net(n) {}
  std::set<Coin> Stored(int server) const override {
    std::lock_guard lock(mu);
    std::set<Coin> held;
    for (const auto& [key, coins] : byKey.at(server)) {
      for (const auto& [den, sn] : coins) {
        if (net.LedgerOf(server).Get(den, sn) == key) held.insert({den, sn});
      }
    }
    return held;
  }

  Network& net;
  mutable std::mutex mu;
  // Per server: locker key -> the coins stored under it. A locker stays
  // known once used, also when it has been emptied.
  std::array<std::map<Number, std::set<Coin>>, kServers> byKey;
};

// The coin entries of a body that begins with them and ends with `tail`
// bytes; none when the length does not fit or a coin comes twice (a coin
// listed twice would drop out of its own sum).
std::optional<std::vector<Coin>> Entries(const Bytes& body, size_t tail) {
  if (body.size() < tail + kEntry || (body.size() - tail) % kEntry != 0) return std::nullopt;
  std::vector<Coin> coins;
  std::set<Coin> seen;
  for (size_t off = 0; off + tail < body.size(); off += kEntry) {
    coins.push_back(ReadCoin(body.data() + off));
    if (!seen.insert(coins.back()).second) return std::nullopt;
  }
  return coins;
}

// True when the server holds every coin and their numbers XOR to `sum`.
bool Proves(const Ledger& ledger, const std::vector<Coin>& coins, const Number& sum) {
  Number x{};
  for (const auto& [den, sn] : coins) {
    const auto an = ledger.Get(den, sn);
    if (!an) return false;
    for (size_t b = 0; b < x.size(); ++b) x[b] ^= (*an)[b];
  }
  return x == sum;
}

}  // namespace

std::shared_ptr<const LockerView> RegisterLockerCommands(Network& net) {
  auto lockers = std::make_shared<Lockers>(net);

  net.Register(kGroupAuth, kDetectSum, [](ServerView s, const Request& r) {
    const auto coins = Entries(r.body, kNumber);
    if (!coins) return Answer{kStatusInvalidLength, {}};
    const bool ok = Proves(s.ledger, *coins, ReadNumber(r.body.data() + r.body.size() - kNumber));
    return Answer{ok ? kStatusAllPass : kStatusAllFail, {}};
  });

  net.Register(kGroupLocker, kStoreSum, [lockers](ServerView s, const Request& r) {
    const auto coins = Entries(r.body, 2 * kNumber);
    if (!coins) return Answer{kStatusInvalidLength, {}};
    const uint8_t* tail = r.body.data() + r.body.size() - 2 * kNumber;
    const Number sum = ReadNumber(tail);
    const Number key = ReadNumber(tail + kNumber);
    std::lock_guard lock(lockers->mu);
    if (!Proves(s.ledger, *coins, sum)) return Answer{kStatusAllFail, {}};
    auto& locker = lockers->byKey[s.index][key];
    for (const auto& [den, sn] : *coins) {
      s.ledger.Set(den, sn, key);
      locker.insert({den, sn});
    }
    return Answer{kStatusAllPass, {}};
  });

  net.Register(kGroupLocker, kPeek, [lockers](ServerView s, const Request& r) {
    if (r.body.size() != kNumber) return Answer{kStatusInvalidLength, {}};
    const Number key = ReadNumber(r.body.data());
    std::lock_guard lock(lockers->mu);
    const auto& mine = lockers->byKey[s.index];
    const auto locker = mine.find(key);
    if (locker == mine.end()) return Answer{kStatusAllFail, {}};
    Bytes list;
    for (const auto& [den, sn] : locker->second) {
      if (s.ledger.Get(den, sn) != key) continue;
      list.push_back(den);
      AppendBe32(list, sn);
    }
    return Answer{kStatusAllPass, std::move(list)};
  });

  net.Register(kGroupLocker, kRemove, [lockers](ServerView s, const Request& r) {
    constexpr size_t kRecord = kEntry + kNumber;
    if (r.body.size() < kNumber + kRecord || (r.body.size() - kNumber) % kRecord != 0) {
      return Answer{kStatusInvalidLength, {}};
    }
    const Number key = ReadNumber(r.body.data());
    std::lock_guard lock(lockers->mu);
    auto& mine = lockers->byKey[s.index];
    const auto locker = mine.find(key);
    std::vector<bool> passed;
    for (size_t off = kNumber; off < r.body.size(); off += kRecord) {
      const Coin coin = ReadCoin(r.body.data() + off);
      const bool refused = off == kNumber && r.refuseFirstCoin;
      const bool held = !refused && locker != mine.end() && locker->second.contains(coin) &&
                        s.ledger.Get(coin.first, coin.second) == key;
      if (held) {
        s.ledger.Set(coin.first, coin.second, ReadNumber(r.body.data() + off + kEntry));
        locker->second.erase(coin);
      }
      passed.push_back(held);
    }
    return Verdicts(passed);
  });

  // A request keyed with a locker key names the key by its first five bytes.
  net.SetLockerKeyFinder([lockers](int server, uint8_t den, uint32_t sn) -> std::optional<Number> {
    std::lock_guard lock(lockers->mu);
    for (const auto& [key, coins] : lockers->byKey.at(server)) {
      if (key[0] == den && ReadBe32(key.data() + 1) == sn) return key;
    }
    return std::nullopt;
  });
  return lockers;
}

void FindLockerCoinsUnderNone(Network& net, std::shared_ptr<const LockerView> lockers) {
  constexpr uint8_t kGroupHealing = 2;
  constexpr uint8_t kFind = 60;
  constexpr size_t kRecord = kEntry + 2 * kNumber;
  const auto find = net.HandlerOf(kGroupHealing, kFind);
  if (!find) return;
  net.Register(kGroupHealing, kFind, [find = *find, lockers](ServerView s, const Request& r) {
    if (r.body.empty() || r.body.size() % kRecord != 0) return find(s, r);
    const std::set<Coin> inLockers = lockers->Stored(s.index);
    Request asked = r;
    for (size_t off = 0; off < asked.body.size(); off += kRecord) {
      const Coin coin = ReadCoin(asked.body.data() + off);
      if (!inLockers.contains(coin)) continue;
      // Two numbers the server does not hold, so the find names neither.
      Number other = s.ledger.Get(coin.first, coin.second).value_or(Number{});
      for (auto& b : other) b = static_cast<uint8_t>(~b);
      std::copy(other.begin(), other.end(), asked.body.begin() + static_cast<std::ptrdiff_t>(off + kEntry));
      std::copy(other.begin(), other.end(), asked.body.begin() + static_cast<std::ptrdiff_t>(off + kEntry + kNumber));
    }
    return find(s, asked);
  });
}

}  // namespace bd::testnet
