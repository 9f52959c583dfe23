#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "internal/kolva/coin_output.h"
#include "internal/kolva/locker_keys.h"
#include "internal/kolva/servant.h"

namespace bd::kolva {

struct RemoveOutput {
  uint64_t TotalRemoved = 0;  // units of 10^-8 coin
};

// Takes coins out of a locker: server i hands over a coin of locker key i
// by taking the coin's proposed number for it.
struct Remove : Servant {
  explicit Remove(Servant s) : Servant(std::move(s)) {}

  // Per coin: denomination, serial number, proposed number for the server;
  // the body begins with the 16-byte locker key.
  static constexpr size_t kBytesPerCoin = 21;

  // Called with each batch before its requests leave (the coins carry the
  // proposals they will be sent with). When it fails the batch is not
  // sent: its coins stay in the locker, untried, and the callback is not
  // called for it.
  BatchFunc beforeBatch;

  // The coins carry their proposed numbers. Every batch is graded, handed
  // to the callback and counted, with or without quorum.
  //
  // The caller's records always end up with the proposed number as their
  // number wherever a server passed them, also when the call fails: those
  // servers no longer know the coin by anything else, so a caller keeps
  // the records of a coin that some servers passed (for a later recovery)
  // rather than lose it.
  //
  // ERROR_KOLVA_QUORUM when 12 or fewer servers are active (nothing is sent);
  // ERROR_INTERNAL when a coin has no usable proposed number (nothing is sent:
  // a server would take sixteen zero bytes and the coin would be lost);
  // ERROR_NO_COINS "No coins were withdrawn. The code is used" when no coin
  // reached 14 passes.
  perror::Result<RemoveOutput> Run(const logger::Context& ctx, std::span<brisel::Brisel> coins,
                                   const LockerKeys& ans);
  // One batch: statuses, grades and, where a server passed a coin, its
  // number are set in place; the error is the quorum's.
  BatchOutcome<RemoveOutput> ProcessRemove(const logger::Context& ctx, std::span<brisel::Brisel> coins,
                                           const LockerKeys& ans);
};

}  // namespace bd::kolva
