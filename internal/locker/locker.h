#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/brisel/brisel.h"
#include "internal/kolva/locker_keys.h"
#include "internal/kolva/store_sum.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"
#include "internal/tasks/progress.h"
#include "internal/tasks/tasks.h"
#include "internal/fix/settle.h"
#include "internal/flight/landing.h"
#include "internal/flight/own_codes.h"
#include "internal/flight/take_off.h"
#include "internal/wallets/wallet.h"
#include "internal/worker/worker.h"

// Lockers hand coins to someone else without a file. The sender stores an
// amount of a wallet's coins in a locker on the 25 servers and gets a
// transmit code (three symbols, a dash, four symbols); whoever has the code
// can look into the locker (peek) and take the coins out into a wallet of
// their own (remove).
//
// The transmit code is the only secret: the 25 per-server locker keys are
// derived from it, the same on every machine. Neither the code nor a key
// ever goes into a log line, a transaction, a receipt or an error text.
namespace bd::locker {

using brisel::Brisel;

// The transaction types and default messages of the wallet's log.
inline constexpr const char* kStoreType = "PutToLocker";
inline constexpr const char* kRemoveType = "GetFromLocker";
inline constexpr const char* kStoreTag = "Store";
inline constexpr const char* kRemoveTag = "Receive";
// The "from" of both transactions: it names no code.
inline constexpr const char* kLockerFrom = "Locker";

// Values in units of 10^-8 coin; the float copies are rounded to 8 decimals.
struct LockerStoreResult {
  std::string TransmitCode;
  std::string ReceiptID;  // empty when the transaction could not be saved
  uint64_t TotalStored = 0;
  uint64_t TotalFailed = 0;
  // Of TotalFailed, the coins kept in "Limbo" for the limbo recovery: a
  // server that did not answer may have taken them into the locker.
  uint64_t TotalAwaiting = 0;
  double TotalStoredFloat = 0;
  double TotalFailedFloat = 0;
  double TotalAwaitingFloat = 0;

  // {"transmit_code", "receipt_id", "total_stored", "total_failed",
  //  "total_awaiting_recovery"}
  nlohmann::ordered_json Json() const;
};

struct LockerPeekResult {
  // Fresh records: zero numbers, "p" for the servers that list the coin.
  std::vector<Brisel> Coins;
  uint64_t Total = 0;
  double TotalFloat = 0;

  // {"coins": [{"coin_id", "denomination", "sn", "ans": [], "pownstring"}],
  //  "total"}: no number of a locker coin is ever reported.
  nlohmann::ordered_json Json() const;
};

struct LockerRemoveResult {
  uint64_t Total = 0;  // the value that entered the wallet's balance
  double TotalFloat = 0;
  std::string ReceiptID;
  // The coins kept in "Limbo" for the limbo recovery: a server that did
  // not answer may have handed them over.
  uint64_t TotalAwaiting = 0;
  double TotalAwaitingFloat = 0;

  // {"total", "receipt_id", "total_awaiting_recovery"}
  nlohmann::ordered_json Json() const;
};

// Seven symbols (capitals without I, L and O, and the digits 2 to 9) from the secure random source, written "XXX-XXXX".
// ERROR_GENERATE_RANDOM when the source fails.
perror::Result<std::string> GenerateTransmitCode(const logger::Context& ctx);

// The 25 keys of the locker of a transmit code (kolva/locker_keys.h).
using kolva::GetLockerIDsFromTransmitCode;

// One locker operation. The worker gives the picking of coins for an
// amount and the progress queue (which a coin break reports to). The caller
// fills progressChannel and Task (either may be empty) and calls one
// operation on a fresh record.
//
// Store and remove move the coins of a wallet: the caller holds that
// wallet's lock (wallets::LockWallet) for the whole call, and without it the
// call is refused (ERROR_INTERNAL) before anything is done.
struct Locker : worker::Worker {
  // The wallet being worked on; set by the operation that loads it.
  std::optional<wallets::Wallet> Wallet;
  tasks::TaskPtr Task;

  // --- peek and remove ---

  // The coins that 14 or more servers list under the code's keys, and
  // their value. The key derivation's error, then the peek command's
  // (ERROR_KOLVA_QUORUM when too few servers are healthy or answer).
  perror::Result<LockerPeekResult> Peek(const logger::Context& ctx, std::string_view code);

  // Takes the locker's coins into wallet `name` under fresh numbers of its
  // own. Each batch is in flight before it is sent: its coins lie in
  // "Limbo" with the locker keys as their numbers and ours as their
  // proposals. After the answers a coin that 14 or more servers handed over
  // is filed by its grade into "Bank" or "Fracked" and counts in the total;
  // one that every server refused leaves no file; any other (a server that
  // did not answer may have taken our number) stays in "Limbo" for the
  // limbo recovery, as does a coin that could not be filed (the wallet
  // holds its name already). The "GetFromLocker" transaction books what
  // was filed. When anything awaits the recovery or was not sent, the log
  // tells how much was filed and how much awaits ("The locker remove
  // awaits limbo recovery: ..."): the remove completes with its total,
  // receipt and TotalAwaiting when any coin entered the wallet, and is
  // an error with that text when none did. ERROR_NO_COINS "The
  // locker key cannot be validated by the KOLVA" when the peek fails,
  // ERROR_NO_COINS "No coins were withdrawn. The code is used" when every
  // server refused every coin.
  perror::Result<LockerRemoveResult> Remove(const logger::Context& ctx, std::string_view name, std::string_view code,
                                            std::string_view tag);

  // --- store ---

  // Stores `amount` units of wallet `name` in the locker of the code (a new
  // code when it is empty). Under a new code, the wallet's own, each batch's
  // flight record keeps the code and the copies of the coins stored stay
  // until the caller has read the result with the code (the task's poll,
  // or ResultRead), and only then is the store booked: a store whose result
  // never reaches a caller (the process ended, the command failed, or an
  // outcome stayed unknown) is taken back by the limbo recovery. A check of the coins by their sums comes first
  // and refiles them; its findings never stop the store by themselves: the
  // store then picks afresh from what the check left. The load's, the
  // picking's and the key derivation's errors, ERROR_NOT_ENOUGH_COINS "Not
  // enough coins in the Wallet" before any server is asked, ERROR_NO_COINS
  // "No coins were picked", ERROR_KOLVA_QUORUM when too few servers are
  // healthy.
  perror::Result<LockerStoreResult> StoreSum(const logger::Context& ctx, std::string_view name, uint64_t amount,
                                             std::string_view tag, std::string_view transmitCode);
  // A store run without a task: its caller has read the result (the code),
  // and the flights held for it are booked and settled now. The caller
  // holds the wallet's lock. Until then this process's recovery leaves them
  // alone; a Locker that goes without this call lets the result go unread,
  // and the recovery takes the coins back.
  void ResultRead(const logger::Context& ctx);
  // One pass: iter 0 the check (an empty result; ERROR_DETECT when it found
  // a coin that is not authentic), any other value the store.
  perror::Result<LockerStoreResult> DoStoreSum(const logger::Context& ctx, std::string_view name, uint64_t amount,
                                               std::string_view tag, std::string_view transmitCode, int iter);

  // The two passes over coins that were picked.

  // Pass 0: checks the picked coins by their sums and refiles them by what
  // the servers say. ERROR_DETECT "Failed to do detect" when the check
  // failed or found a coin that is counterfeit or in limbo.
  perror::Result<> PreCheck(const logger::Context& ctx, std::span<Brisel> coins);
  // Pass 1: stores the picked coins of Wallet under the keys and records
  // the "PutToLocker" transaction. Each batch is in flight before it is
  // sent (TakeOffStoreBatch). Coins that 14 or more servers took go to
  // "Sent"; the others stay recoverable (see BatchFunction), and the value
  // kept in "Limbo" for the recovery is TotalAwaiting of the result and is
  // logged ("The locker store awaits limbo recovery: ...").
  perror::Result<LockerStoreResult> StorePicked(const logger::Context& ctx, std::span<Brisel> coins,
                                                const kolva::LockerKeys& keys, std::string_view tag);

  // --- the per-batch callbacks of the server commands (never fail) ---

  // The pre-check's filing. One sum covers a whole batch, so a server that
  // fails the sum fails every coin of it: such a batch is checked again coin
  // by coin before any coin is refiled, and only coins that the servers
  // fail on their own reach "Counterfeit".
  perror::Result<> DetectBatchFunction(const logger::Context& ctx, std::span<Brisel> coins);
  // The store's filing: the flight engine lands the batch (a split store
  // is sent once more to the servers that did not take it). A coin that 14
  // or more servers took stays out of the balance; one that 14 or more
  // refused comes back, checked coin by coin and filed by its grade; any
  // other keeps its copy in "Limbo", with the locker keys as its
  // proposals, for the limbo recovery.
  perror::Result<> BatchFunction(const logger::Context& ctx, std::span<Brisel> coins);
  // The remove's filing, as Remove tells: lands the batch in flight.
  perror::Result<> RemoveBatchFunction(const logger::Context& ctx, std::span<Brisel> coins);
  // Puts a store batch in flight before it is sent: copies in "Limbo" with
  // the locker keys as their proposals, the coins' own files out of the
  // balance (whoever has the code may take them from here on). A batch
  // that cannot be is not sent.
  perror::Result<> TakeOffStoreBatch(const logger::Context& ctx, std::span<Brisel> coins);
  // Puts a batch in flight (flight::TakeOff) before it is sent; a batch
  // that cannot be is not sent, and its value counts in notSent_.
  perror::Result<> TakeOffBatch(const logger::Context& ctx, flight::Boarding boarding);
  // The flights of a store under the wallet's own code that landed wait for
  // the caller to read the result (flight/own_codes.h): the task's poll, or
  // without a task ResultRead. `book` books the store then.
  void HoldForCaller(flight::BookStored book);
  // A landed flight whose record waits for the operation's booking
  // (FlightView::keepRecord); EndKept ends them once it is booked.
  void Keep(const fix::Settled& settled);
  void EndKept(const logger::Context& ctx);

 private:
  // ERROR_INTERNAL unless this thread holds the wallet's lock.
  static perror::Result<> RequireLock(std::string_view name);
  // Loads the wallet with its contents into Wallet.
  perror::Result<> LoadWallet(const logger::Context& ctx, std::string_view name);
  // Sets the task's total iterations, progress 0 and message.
  void RestartProgress(size_t coins, size_t bytesPerCoin, const std::string& message) const;
  // Replaces the statuses of the coins of a batch whose sum some server
  // failed (`failed`: the statuses of the batch's answer) by those of a
  // check coin by coin; false when that check failed (the coins then keep
  // the statuses they had).
  bool RecheckOneByOne(const logger::Context& ctx, std::span<Brisel> coins, const brisel::StatusList& failed) const;
  // Files one coin by its grade (UpdateStatusCommon); a name that its
  // folder already holds is no failure worth more than a debug line.
  void FileByGrade(const logger::Context& ctx, Brisel& coin, bool needRemove, bool keepLimbo) const;
  // The keys of the store or remove under way (the store's limbo files).
  const kolva::LockerKeys* keys_ = nullptr;
  // Pass 0 found a coin that is counterfeit or in limbo.
  bool precheckFoundBad_ = false;
  // The value of the store's coins kept in "Limbo" for the recovery.
  uint64_t storeAwaiting_ = 0;
  // The batch in flight, between its take-off and its landing.
  std::optional<flight::Flight> flight_;
  // The store's transmit code when the wallet made it, and the flights of
  // such a store that landed with their copies and the code kept for the
  // caller: the record's name and what the servers said of each coin.
  std::string ownCode_;
  std::vector<std::pair<std::string, std::vector<flight::Sight>>> heldForCaller_;
  // The flights held for a caller that takes the result from the call.
  flight::CallerHold callerHold_;
  // Landed flights whose records wait for the booking.
  std::vector<flight::FlightView> kept_;
  // What the remove's batches came to so far.
  flight::Landing removed_;
  // The value of the batches that could not be put in flight, and so were
  // not sent.
  uint64_t notSent_ = 0;
};

}  // namespace bd::locker
