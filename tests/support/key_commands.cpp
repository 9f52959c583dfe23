#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "tests/support/service_commands.h"
#include "tests/support/verdicts.h"

// The key exchange: each server keeps the part of a key that it was given,
// by key id, with the coin that posted it.
namespace bd::testnet {

namespace {

using namespace service;

constexpr uint8_t kGroupKke = 4;
constexpr uint8_t kPostKey = 41;
constexpr uint8_t kGetKey = 42;

// After the key id: 16 zero bytes, denomination, serial number, the
// 128-byte block, offset and length.
constexpr size_t kPostTail = 16 + 1 + 4 + 128 + 1 + 1;
constexpr size_t kBlock = 128;
// After the key id: 21 zero bytes.
constexpr size_t kGetTail = 21;
constexpr size_t kPartSize = 4;

struct Posted {
  Coin coin;
  Bytes part;
};

// Key ids in byte order, spelt out: with the vectors' own operator<=> g++ 12
// takes the length it hands to memcmp for one that may exceed any object
// (-Wstringop-overread), which it cannot.
struct ByteOrder {
  bool operator()(const Bytes& a, const Bytes& b) const { return std::ranges::lexicographical_compare(a, b); }
};

struct KeyStore {
  std::mutex mu;
  std::array<std::map<Bytes, Posted, ByteOrder>, kServers> byId;
};

}  // namespace

void RegisterKeyCommands(Network& net) {
  auto store = std::make_shared<KeyStore>();

  net.Register(kGroupKke, kPostKey, [store](ServerView s, const Request& r) {
    if (r.body.size() <= kPostTail) return Answer{kStatusInvalidLength, {}};
    const size_t idLength = r.body.size() - kPostTail;
    const uint8_t* p = r.body.data() + idLength + 16;
    const Coin coin = ReadCoin(p);
    const uint8_t* block = p + 5;
    const size_t offset = block[kBlock];
    const size_t length = block[kBlock + 1];
    if (offset + length > kBlock) return Answer{kStatusInvalidLength, {}};
    Posted posted{coin, Bytes(block + offset, block + offset + length)};
    std::lock_guard lock(store->mu);
    store->byId[s.index][Bytes(r.body.begin(), r.body.begin() + static_cast<std::ptrdiff_t>(idLength))] =
        std::move(posted);
    return Answer{kStatusSuccess, {}};
  });

  net.Register(kGroupKke, kGetKey, [store](ServerView s, const Request& r) {
    if (r.body.size() <= kGetTail) return Answer{kStatusInvalidLength, {}};
    const Bytes id(r.body.begin(), r.body.end() - static_cast<std::ptrdiff_t>(kGetTail));
    std::lock_guard lock(store->mu);
    const auto& mine = store->byId[s.index];
    const auto it = mine.find(id);
    if (it == mine.end()) return Answer{service::kStatusFail, {}};
    Bytes answer{it->second.coin.first};
    AppendBe32(answer, it->second.coin.second);
    Bytes part = it->second.part;
    part.resize(kPartSize, 0);
    answer.insert(answer.end(), part.begin(), part.end());
    return Answer{kStatusSuccess, std::move(answer)};
  });
}

}  // namespace bd::testnet
