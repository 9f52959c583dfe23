#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/wallets/wallet.h"

// The record of one flight: a small file in "Limbo", beside the copies of
// the coins in flight, that names the operation and what each coin is to
// it. It is written whole and flushed before any request of the exchange
// leaves, and removed last, after every copy, once the flight is settled.
// The recovery reads it to settle the flight whole; a flight without its
// record (an older wallet, a record that does not read) is settled coin by
// coin, conservatively.
//
// The record holds no numbers: the copies carry them (a store's copies the
// locker keys as their proposals). A store under a transmit code that the
// wallet made holds that code, its only secret: until a caller received
// the store's result, nobody but this 0600 record knows the way into the
// locker, and the recovery takes the coins back with it.
namespace bd::wallets {

enum class FlightOp : uint8_t { Break, Join, LockerStore, LockerRemove, Fix, ChatPay };

// What a coin is to its flight.
enum class Role : uint8_t {
  GivenUp,     // leaves the wallet when the exchange is applied (break, join, store)
  New,         // enters the wallet when it is applied (break, join, remove)
  Renumbered,  // keeps its file and takes new numbers at some servers (fix)
  Stored,      // goes into the locker whose keys its copy proposes (store)
  OutOfLocker, // comes out of a locker: its copy's numbers are the locker keys (remove)
  PaidToChat,  // paid to chat server `server`; the billing settles it, not the limbo recovery
};

struct FlightCoin {
  uint8_t Denomination = 0;
  uint32_t Sn = 0;
  Role role = Role::New;
  int server = -1;  // the chat server paid (PaidToChat only)

  bool operator==(const FlightCoin&) const = default;
};

struct FlightRecord {
  FlightOp op = FlightOp::Break;
  std::vector<FlightCoin> coins;
  // A store's transmit code when the wallet made it; empty otherwise (and
  // in every record of an older version).
  std::string code;

  bool operator==(const FlightRecord&) const = default;
};

// A record as the recovery finds it: its file's name in "Limbo" too.
struct FoundFlight {
  std::string file;
  FlightRecord record;
};

// The record's bytes, and back. Parse gives nothing for anything that is
// not one whole record (torn, cut, unknown words, a coin twice).
std::string FormatFlightRecord(const FlightRecord& record);
std::optional<FlightRecord> ParseFlightRecord(std::string_view text);

// Whether a name in "Limbo" is a flight record's.
bool IsFlightRecordName(std::string_view name);

// Writes the record into "Limbo" under a name of its own (from its first
// coin), exclusively, whole and flushed, and returns that name. Fails, with
// nothing left, when it cannot be written or a record of that name is
// there: the exchange must not leave then.
perror::Result<std::string> WriteFlightRecord(const Ctx& ctx, const Wallet& wallet, const FlightRecord& record);

// Every record in "Limbo" that reads, in name order; one that does not is
// logged and left out (its flight is settled coin by coin).
std::vector<FoundFlight> ReadFlightRecords(const Ctx& ctx, const Wallet& wallet);

// Removes a record once its flight is settled; a failure is logged (the
// next recovery finds its copies gone and removes it).
void RemoveFlightRecord(const Ctx& ctx, const Wallet& wallet, std::string_view file);

}  // namespace bd::wallets
