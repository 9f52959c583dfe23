#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <utility>

#include "tests/support/testnet.h"

// The servers' side of the commands beyond Echo, Detect and Pown. A test
// (or the standalone network) registers the groups it needs; each keeps its
// own per-server state (lockers, posted keys, tickets, change sessions),
// held by its handlers for the life of the network.
namespace bd::testnet {

// What the servers' lockers hold, for a test to check against a wallet.
class LockerView {
 public:
  virtual ~LockerView() = default;
  // The coins (denomination, serial number) that server `server` holds in
  // any of its lockers: stored and not taken out since, whatever the key.
  virtual std::set<std::pair<uint8_t, uint32_t>> Stored(int server) const = 0;
};

// DetectSum (group 1) and the locker group (8): StoreSum, Peek, Remove.
// A coin stored in a locker is held under the locker key as its number,
// until Remove gives it the proposed number of whoever holds the key.
std::shared_ptr<const LockerView> RegisterLockerCommands(Network& net);
// How Find reports a coin that sits in a locker, which the protocol leaves
// open. By itself Find compares the two numbers asked about with the
// coin's, so a coin in a locker is held under the locker key when that is
// asked. From this call on (after both groups are registered), Find reports
// such a coin as held under none of the numbers asked about, whatever they
// are.
void FindLockerCoinsUnderNone(Network& net, std::shared_ptr<const LockerView> lockers);
// The key exchange (4): PostKey keeps one part a server by key id, GetKey
// hands it back with the posting coin.
void RegisterKeyCommands(Network& net);
// Repair (2): GetTicket vouches for the coins a server passes; Fix takes a
// new number derived from the seed for each coin that 13 tickets of other
// servers vouch for; Find tells which of a coin's two numbers it holds.
void RegisterHealingCommands(Network& net);
// Change (9): ShowChange opens a session offering free serial numbers of
// the neighbouring denomination; Break and Join exchange coins in it after
// checking every coin they are given.
void RegisterChangeCommands(Network& net);

// All four; the lockers they keep.
std::shared_ptr<const LockerView> RegisterServiceCommands(Network& net);

}  // namespace bd::testnet
