#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/flight/engine.h"

// Stores under a transmit code that the wallet made, whose result (the one
// place the code goes to) has not reached its caller yet. Until it has,
// nobody but the flight's record knows the way into the locker: the landing
// keeps every copy and the code (holdForCaller), the recovery leaves such a
// flight alone while this process holds it, and nothing of the store is
// booked. Once the caller has read the result the release books the coins
// that 14 servers stored and settles the flights as any store: those coins
// are the code holder's. A coin that still waits was reported to the caller
// as not stored: the record keeps the code, and the recovery takes the coin
// back. A process that ends before the release leaves the record with the
// code, and the next recovery takes the coins back.
namespace bd::flight {

// A store's flight landed; its result waits for the caller. `seen` is what
// the servers said of each coin of the flight, in its order.
void HoldOwnCode(std::string_view wallet, std::string_view record, std::vector<Sight> seen);

// Whether this process holds the flight for its caller.
bool OwnCodeHeld(std::string_view wallet, std::string_view record);

// Books the coins that the release settles as stored (their files as the
// flights know them), before any of it is carried out; false leaves the
// flights as they are, for the recovery to take the coins back.
using BookStored = std::function<bool(const Ctx&, wallets::Wallet&, std::span<const Brisel> stored)>;

// The caller read the result: the flights of one store held for it are
// booked and settled, under the wallet's lock (waited for), on a thread of
// its own so that the reader is not kept waiting. `delivered` false (the
// result was dropped unread): they are only forgotten, and the recovery
// takes them back.
void ReleaseOwnCodes(std::string wallet, std::vector<std::string> records, bool delivered, BookStored book);

// Books and settles the held flights of one store now; the caller holds the
// wallet's lock.
void ReleaseOwnCode(const Ctx& ctx, wallets::Wallet& wallet, const std::vector<std::string>& records,
                    const BookStored& book);

// The flights of one store held for a caller that takes the result straight
// from the call, with no task to tell when it has read it: released when
// the caller says so, forgotten (for the recovery to take back) when the
// hold ends without that.
class CallerHold {
 public:
  CallerHold() = default;
  CallerHold(CallerHold&& other) noexcept { *this = std::move(other); }
  CallerHold& operator=(CallerHold&& other) noexcept;
  CallerHold(const CallerHold&) = delete;
  CallerHold& operator=(const CallerHold&) = delete;
  ~CallerHold() { Forget(); }

  // Takes over the held flights of a store (forgetting any it held before).
  void Hold(std::string wallet, std::vector<std::string> records, BookStored book);
  // The caller has the result: the flights are booked and settled now
  // (ReleaseOwnCode; the caller holds the wallet's lock).
  void Release(const Ctx& ctx, wallets::Wallet& wallet);

 private:
  void Forget();
  std::string wallet_;
  std::vector<std::string> records_;
  BookStored book_;
};

// Waits until the releases started have ended (for the end of a process or
// a test).
void WaitForReleases();

}  // namespace bd::flight
