#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/brisel/numbers.h"
#include "internal/wallets/wallet.h"

// The record of one flight: a small file in "Limbo", beside the copies of
// the coins in flight, that names the operation, who owns the flight and
// what each coin is to it. It is written whole and flushed before any
// request of the exchange leaves, and removed last, after every copy, once
// the flight is settled. The flight engine (internal/flight) reads it to
// settle the flight whole.
//
// The record holds no coin numbers: the copies carry them (a store's copies
// the locker keys as their proposals). Some flights keep a secret in it,
// which is why it is mode 0600 like the coin files beside it:
//  - a store under a transmit code that the wallet made keeps that code:
//    until a caller received the store's result, nobody but this record
//    knows the way into the locker, and the recovery takes the coins back
//    with it;
//  - a conversion of legacy coins keeps its session and, once the new coins
//    are chosen, the 25 seeds from which their numbers come: the pick-up can
//    be sent again to a server that did not get it;
//  - a break or a join that 13 servers applied and 12 did not (or the other
//    way round) keeps the 25 seeds of the fix that finishes the side of the
//    13 at the others: a fix sent again makes the same numbers.
namespace bd::wallets {

enum class FlightOp : uint8_t { Break, Join, LockerStore, LockerRemove, Fix, ChatPay, Convert };

// What a coin is to its flight.
enum class Role : uint8_t {
  GivenUp,     // leaves the wallet when the exchange is applied (break, join)
  New,         // enters the wallet when it is applied (break, join, conversion)
  Renumbered,  // keeps its file and takes new numbers at some servers (fix)
  Stored,      // goes into the locker whose keys its copy proposes (store)
  OutOfLocker, // comes out of a locker: its copy's numbers are the locker keys (remove)
  PaidToChat,  // its numbers go to a chat server, which may take it (chat payment)
  Legacy,      // a legacy coin given up for new ones (conversion); its Denomination is its face value
};

struct FlightCoin {
  uint8_t Denomination = 0;
  uint32_t Sn = 0;
  Role role = Role::New;

  bool operator==(const FlightCoin&) const = default;
};

// Who settles a flight once the servers have decided it: the wallet's own
// operations (every recovery), or the billing of the AI answers, which
// books what a chat server took against the debt it was paid for.
struct FlightOwner {
  enum class Kind : uint8_t { Wallet, ChatPayment };
  Kind kind = Kind::Wallet;
  int chatServer = -1;  // the chat server paid (ChatPayment only)

  bool IsWallet() const { return kind == Kind::Wallet; }
  bool operator==(const FlightOwner&) const = default;
};

struct FlightRecord {
  FlightOp op = FlightOp::Break;
  std::vector<FlightCoin> coins;
  // A store's transmit code when the wallet made it; empty otherwise (and
  // in every record of an older version).
  std::string code;
  FlightOwner owner;
  // A conversion: the session of its shard switch (4 bytes), and the seeds
  // of its pick-up, one per server, once its new coins are chosen (empty
  // before: the new coins are not known yet). A break or join: the seeds of
  // its fix, once it is split 13 to 12 (empty before).
  std::vector<uint8_t> session;
  std::vector<brisel::Number> seeds;

  bool operator==(const FlightRecord&) const = default;
};

// A record as the recovery finds it: its file's name in "Limbo" too.
struct FoundFlight {
  std::string file;
  FlightRecord record;
};

// The record's bytes, and back. Parse gives nothing for anything that is
// not one whole record (torn, cut, unknown words, a coin twice). A record of
// an older version (a chat payment's server on each coin line) reads as the
// same flight.
std::string FormatFlightRecord(const FlightRecord& record);
std::optional<FlightRecord> ParseFlightRecord(std::string_view text);

// Whether a name in "Limbo" is a flight record's: "flight-" and no dot
// (a conversion keeps its legacy coins beside its record, under the
// record's name and ".legacy").
bool IsFlightRecordName(std::string_view name);

// The name a new record of this flight takes: from its first coin.
std::string FlightRecordName(const FlightRecord& record);

// Writes the record into "Limbo" under FlightRecordName, exclusively, whole
// and flushed, and returns that name. Fails, with nothing left, when it
// cannot be written or a record of that name is there: the exchange must
// not leave then.
perror::Result<std::string> WriteFlightRecord(const Ctx& ctx, const Wallet& wallet, const FlightRecord& record);

// Replaces a record whole (temporary file, flushed, renamed over it): a
// crash leaves the old record or the new one, never half of either.
perror::Result<> RewriteFlightRecord(const Ctx& ctx, const Wallet& wallet, std::string_view file,
                                     const FlightRecord& record);

// Every record in "Limbo" that reads, in name order; one that does not is
// logged and left out, and its name is in `unread` when given.
std::vector<FoundFlight> ReadFlightRecords(const Ctx& ctx, const Wallet& wallet,
                                           std::vector<std::string>* unread = nullptr);

// Removes a record once its flight is settled; a failure is logged (the
// next recovery finds its copies gone and removes it).
void RemoveFlightRecord(const Ctx& ctx, const Wallet& wallet, std::string_view file);

}  // namespace bd::wallets
