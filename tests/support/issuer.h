#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <utility>

#include "internal/perror/perror.h"
#include "tests/support/testnet.h"

// The serial-number side of the 25 test servers: the administrator's
// commands (free numbers, all numbers, create, free) and the shard commands
// (switch, pick-up), with the state they share per server:
//   - the serial numbers a server holds (beside the ledger's numbers, which
//     say only what a coin's number is), read by "all numbers";
//   - the free numbers it may offer: every number of the free range that it
//     neither holds nor has set aside for a session, lowest first;
//   - its sessions: the numbers set aside by a free-number request or by a
//     shard switch, claimed by create or pick-up;
//   - the coins of legacy shards it knows, with their numbers, which a shard
//     switch gives up.
// Written from the protocol's tables; it shares no code with the wallet.
namespace bd::testnet {

// Status codes of these commands (and kStatusFailedAuth).
inline constexpr uint8_t kStatusFail = 251;

class Issuer {
 public:
  // Registers the six commands on `net`; the handlers share the returned
  // state. Requests of the administrator's commands must carry `adminKey`.
  static std::shared_ptr<Issuer> Install(Network& net, const Number& adminKey);

  explicit Issuer(const Number& adminKey) : adminKey_(adminKey) {}

  // The free range of one denomination on every server (default for every
  // denomination: 1 to 16777216). An empty range (first > last) offers none.
  void SetFreeRange(uint8_t denomination, uint32_t first, uint32_t last);
  // Server `server` holds the serial number (and so never offers it).
  void Hold(int server, uint8_t denomination, uint32_t sn);
  bool Holds(int server, uint8_t denomination, uint32_t sn) const;
  // A legacy coin that every server knows, one number each (32 hex digits,
  // or the 16 bytes of each of the 25).
  perror::Result<> SeedLegacy(uint8_t shard, uint8_t denomination, uint32_t sn,
                              const std::array<std::string, kServers>& ans);
  perror::Result<> SeedLegacy(uint8_t shard, uint8_t denomination, uint32_t sn, std::span<const Number> ans);
  bool KnowsLegacy(int server, uint8_t shard, uint8_t denomination, uint32_t sn) const;
  // Pick-up requests that reached a server whole, whatever they came to.
  int Pickups(int server) const;

  // The handlers, one per command (public so that a test can wrap one).
  Answer AvailableSNs(ServerView s, const Request& r);
  Answer AllSNs(ServerView s, const Request& r);
  Answer Create(ServerView s, const Request& r);
  Answer Free(ServerView s, const Request& r);
  Answer SwitchShard(ServerView s, const Request& r);
  Answer Pickup(ServerView s, const Request& r);

 private:
  using CoinKey = std::pair<uint8_t, uint32_t>;  // denomination, serial number
  struct Session {
    std::set<CoinKey> setAside;
    bool fromShardSwitch = false;
  };
  struct ServerState {
    std::set<CoinKey> held;
    std::map<uint32_t, Session> sessions;
    std::map<std::tuple<uint8_t, uint8_t, uint32_t>, Number> legacy;  // shard, denomination, sn
    int pickups = 0;
  };

  bool KeyMatches(std::span<const uint8_t> key) const;
  bool SetAsideByAnother(const ServerState& st, uint32_t session, const CoinKey& coin) const;
  // Sets aside up to `count` of the lowest free numbers of a denomination
  // for the session; returns them ascending.
  std::vector<uint32_t> SetAside(ServerState& st, uint32_t session, uint8_t denomination, int count);

  const Number adminKey_;
  mutable std::mutex mu_;
  std::array<ServerState, kServers> servers_;
  std::map<uint8_t, std::pair<uint32_t, uint32_t>> freeRanges_;
};

// The records of an offer: per denomination with numbers, its code, the
// number of ranges, the number of singles, the ranges (runs of two or more
// numbers) and the singles. `numbers` must be ascending per denomination.
Bytes OfferRecords(const std::map<uint8_t, std::vector<uint32_t>>& numbers);

// The number a server makes for a picked-up coin: MD5 of the denomination
// code, the serial number (big-endian) and bytes 5 to 15 of the seed.
Number PickupNumber(uint8_t denomination, uint32_t sn, std::span<const uint8_t, 16> seed);

}  // namespace bd::testnet
