#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/brisel/brisel.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"
#include "internal/tasks/progress.h"
#include "internal/wallets/wallet.h"

// The base of every coin operation: the task's progress queue, the choice
// of a wallet's coins that make up an amount exactly (breaking a larger
// coin into ten smaller ones at the servers when the wallet lacks change),
// and the checks that operations run before they start.
//
// Picking is the only place where a wallet's coins are chosen for an
// amount. It expects the wallet loaded with its index (wallets::Load with
// full) and the caller holding the wallet's lock; the picked copies carry
// numbers when the caller read the contents first (ReadAllCoinContents),
// as an operation that sends or writes the coins does.
namespace bd::worker {

// Fifteen denominations, index 0 (10^-8 coin) to 14 (10^6 coins): one coin
// of index i is worth 10^i units.
inline constexpr int kDenominationCount = 15;

// An amount of this many units or more cannot be written with the fifteen
// denominations.
inline constexpr uint64_t kAmountLimit = 1000000000000000ULL;  // 10^15

// Coins to take per denomination index.
using PickVector = std::array<uint64_t, kDenominationCount>;

// What one picking attempt came to: the pick vector on success; otherwise
// the error and the index of the denomination whose coin a break should
// split (0 and meaningless on success).
struct ExpPick {
  PickVector counts{};
  std::optional<perror::Error> error;
  int breakIndex = 0;
};

// One picking attempt over the wallet's totals (coins held per denomination
// code; a missing code holds none), without any server. The first pass goes
// from the largest denomination down, taking each digit of the amount and
// carrying what a denomination lacks down to the smaller ones; when it
// cannot make the amount exactly, the second pass names the smallest
// larger denomination that holds a coin above the first short one
// (ERROR_FAILED_TO_PICK_COINS "Failed to collect coins"), or none
// (ERROR_NOT_ENOUGH_COINS "Last denomination reached", index 0).
ExpPick GetExpCoins(const logger::Context& ctx, uint64_t amount, const std::map<uint8_t, int64_t>& totals);

struct Worker {
  // The task's progress queue; null for a caller without a task.
  tasks::ProgressChannel progressChannel;
  // The progress units that breaks may still report (one per server that
  // answers the change offer), or none for no limit. A task whose total of
  // units is fixed gives its operation what is left of it, so that the task
  // never shows more than all however many coins are broken: a break past
  // them runs without reporting.
  std::optional<int64_t> breakUnits;
  // The units of new coins that breaks left in "Limbo" for the limbo
  // recovery, their outcome unknown.
  uint64_t inFlight = 0;

  virtual ~Worker() = default;

  // Copies of the wallet's coins that add up to `amount` exactly, in order
  // of increasing denomination, within one in the wallet's order. Where a
  // denomination's coins are not all needed, the wallet's encryption coin is
  // left out. May break coins first (see GetHandleExps); breaks that
  // succeeded stay made whatever follows. ERROR_VALIDATE for an amount of
  // kAmountLimit or more, before anything else.
  perror::Result<std::vector<brisel::Brisel>> GetCoinsToDealWith(const logger::Context& ctx,
                                                                 wallets::Wallet& wallet, uint64_t amount);

  // Up to CHANGE_ATTEMPTS picking attempts, each failed one followed by the
  // break of one coin of the denomination it named. A break kept for the
  // limbo recovery (inFlight grows) does not end the picking: the next
  // attempt sets its coins aside and picks from the others.
  // ERROR_FAILED_TO_BREAK_COIN "Failed to break coin" when a break fails
  // otherwise, "Failed to break coin: <what awaits>" when picking ends
  // short after a break kept for the recovery; ERROR_FAILED_TO_PICK_COINS
  // "Failed to pick coins after several attempts" after the last attempt.
  perror::Result<PickVector> GetHandleExps(const logger::Context& ctx, wallets::Wallet& wallet, uint64_t amount);

  // Exchanges the first coin of `denToBreak` in the wallet for ten coins of
  // the next lower denomination at the servers (ShowChange, then the change
  // Break) and files them by their grades before the broken coin goes to
  // "Sent". The new coins and the broken one are in flight
  // (wallets::TakeOff) before the request leaves; when the outcome is not
  // known after the answers (a server that did not answer may have applied
  // it), all stay in "Limbo" for the limbo recovery, their value is added
  // to inFlight and the error says so. On success the wallet record is
  // refreshed (balance, totals, lists and coin contents). A break that gives
  // up the wallet's encryption coin names another one in its cache.
  // ERROR_NOT_ENOUGH_COINS for 10^-8 (nothing lower), for a denomination the
  // wallet holds none of, and for an offer of fewer than ten serial numbers;
  // else the errors of the servers' commands and of the filing.
  virtual perror::Result<> Break(const logger::Context& ctx, wallets::Wallet& wallet, uint8_t denToBreak);

  // The queue that the next break reports on: progressChannel while
  // breakUnits has room for every server's answer (taking them), else none.
  tasks::ProgressChannel TakeBreakProgress();

  // ERROR_BACKUP_FOLDER unless the path names an existing folder.
  perror::Result<> ValidateFolder(const logger::Context& ctx, const std::filesystem::path& path) const;

  // ERROR_CONNECT when 13 or more servers are excluded from the active list.
  perror::Result<> CheckKOLVA(const logger::Context& ctx) const;

  // One "running" progress unit with the message; nothing without a queue.
  void SendProgress(const std::string& message) const;
};

Worker New(tasks::ProgressChannel progressChannel);

// The check of Worker::CheckKOLVA, for code that has no worker.
perror::Result<> CheckKOLVA(const logger::Context& ctx);

}  // namespace bd::worker
