#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/brisel/brisel.h"
#include "internal/kolva/get_ticket.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"
#include "internal/tasks/progress.h"
#include "internal/tasks/tasks.h"
#include "internal/wallets/flight_record.h"
#include "internal/wallets/refile.h"
#include "internal/wallets/wallet.h"

// The repair of one wallet: first its coins in limbo are looked for at the
// servers (FixLost), then its fracked coins get new numbers at the servers
// that fail them (Fixer). After each step the coins are filed by their new
// grade. Values are in units of 10^-8 coin.
//
// Both operations move the wallet's coins, so their caller holds the
// wallet's lock (wallets::LockWallet) for the whole run; without it they are
// refused (ERROR_INTERNAL) before anything is done.
namespace bd::fix {

struct FixResult {
  uint64_t TotalFracked = 0;         // the fracked coins found
  uint64_t TotalFixed = 0;           // of those, authentic after the repair
  uint64_t TotalErrors = 0;          // of those, not repaired
  uint64_t TotalSkipped = 0;         // of those, with a file that did not read
  uint64_t TotalLimboRecovered = 0;  // recovered from limbo
  uint64_t TotalLimbo = 0;           // the coins in limbo found
  // Why each flight that the recovery left open waits.
  std::vector<std::string> FlightsWaiting;

  // {"total_fracked", "total_fixed", "total_errors", "total_skipped",
  //  "total_limbo_recovered", "total_limbo"}, integers, and
  //  "flights_waiting": [reason, ...] when a flight waits.
  nlohmann::ordered_json Json() const;
};

struct FixLostResult {
  uint64_t TotalLimbo = 0;
  uint64_t TotalFixed = 0;  // came out of "Limbo" into the balance
  uint64_t TotalSkipped = 0;
  // Coins of flights left for the next recovery, and why each flight waits.
  uint64_t TotalAwaiting = 0;
  std::vector<std::string> Waiting;

  // {"total_limbo", "total_fixed", "total_skipped", "total_awaiting_recovery",
  //  "flights_waiting": [reason, ...] when a flight waits}
  nlohmann::ordered_json Json() const;
};

// One batch of the repair: per server the coins that it failed or erred on.
// A coin failed by several servers is in several lists; every entry points
// at the one record of the loaded wallet.
struct FixBatch {
  std::map<int, std::vector<brisel::Brisel*>> CoinsPerKolva;
};

// Each coin of the batch once (by denomination and serial number), in the
// order the servers' lists first name them.
std::vector<brisel::Brisel*> DistinctCoins(const FixBatch& batch);

// Puts readable fracked coins into batches of at most `maxCoins` distinct
// coins (maxCoins 0 counts as 1), each coin in the list of every server
// whose status for it is a fail or an error; a coin without such a server
// goes into no batch.
std::vector<FixBatch> MakeBatches(std::span<brisel::Brisel* const> coins, size_t maxCoins);

// The copies that put the batch's distinct coins (`coins`) in flight before
// its fix requests leave: each with its own numbers, and as proposals the
// number that each server of the batch listing it takes with its seed
// (32 hex digits, by server) when it passes the coin, its own number for
// every other server.
std::vector<brisel::Brisel> InFlight(const FixBatch& batch, std::span<brisel::Brisel* const> coins,
                                     const std::map<int, std::string>& seeds);

// Limbo recovery: every flight the wallet's "Limbo" holds is settled by the
// flight engine (SettleFlight) from what one find says of its coins, and so
// is every coin there that no flight names (an import's coins in limbo).
class FixLost {
 public:
  FixLost(tasks::ProgressChannel channel, tasks::TaskPtr task);

  // Nothing is sent when "Limbo" is empty. The flights of chat payments are
  // the billing's to settle, and a store whose result awaits its caller is
  // left as it is (flight/own_codes.h). Coins that went into a locker whose
  // code someone else has are booked as a "PutToLocker" transaction; one
  // "RecoveredFromLimbo" transaction records the rest of what the recovery
  // changed in the balance, counted from the files against the log's total.
  // Fails when the wallet does not load, "Limbo" cannot be listed or the
  // find cannot start (too few servers); nothing is moved or written then.
  perror::Result<FixLostResult> Run(const logger::Context& ctx, std::string_view name);

  tasks::ProgressChannel progressChannel;
  std::optional<wallets::Wallet> Wallet;  // set by Run
  tasks::TaskPtr Task;
};

class Fixer {
 public:
  Fixer(tasks::ProgressChannel channel, tasks::TaskPtr task = nullptr);

  // Limbo recovery (its failure only logged), then the repair of the
  // wallet's fracked coins batch by batch. Fails only when the wallet does
  // not load (or is not locked); a batch that fails counts its coins as
  // errors and leaves them as they are.
  perror::Result<FixResult> Fix(const logger::Context& ctx, std::string_view name);

  // One batch: tickets for its coins, a fix request to each of its servers
  // with a seed of its own, the coins filed by their new grade. Before the
  // fix requests leave, the coins are in flight (InFlight, flight::TakeOff)
  // and the flight engine lands them: each coin's file takes the numbers
  // the servers hold, and its copy goes, or stays in "Limbo" while a server
  // asked did not answer; such a coin counts as an error, not as fixed. Fails, with no coin filed, when the seeds cannot be drawn
  // (nothing is sent), the ticket request fails or the coins cannot be put
  // in flight (no fix request is sent).
  perror::Result<FixResult> ProcessBatchFix(const logger::Context& ctx, const FixBatch& batch);
  // The 25 tickets for the coins; the records take the statuses that the
  // ticket request gives them.
  perror::Result<kolva::TicketList> UpdateTickets(const logger::Context& ctx, std::span<brisel::Brisel* const> coins);
  // The fix request of server `kIdx` for its coins, with seed `pg`.
  perror::Result<> FixOnKolva(const logger::Context& ctx, int kIdx, std::span<brisel::Brisel* const> coins,
                              const kolva::TicketList& tickets, std::string_view pg);
  // The value of the batch's distinct coins.
  static uint64_t CalcTotalBatch(const FixBatch& batch);

  tasks::ProgressChannel progressChannel;
  std::optional<wallets::Wallet> Wallet;  // set by Fix
  tasks::TaskPtr Task;                    // not used by the repair

};

}  // namespace bd::fix
