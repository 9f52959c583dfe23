#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/api/http.h"
#include "internal/api/parent.h"
#include "internal/api/validation.h"
#include "internal/brisel/brisel.h"
#include "internal/kolva/coin_output.h"
#include "internal/tasks/tasks.h"
#include "internal/wallets/wallet.h"

// POST /api/v1/import: coins into a wallet, from coin files on the local
// disk, from coin data sent inline in base64, or (a mode of its own) from
// the coins an earlier import left in the wallet's "Suspect" folder.
//
// The task unpacks every item, drops the coins the wallet holds already,
// gives the others fresh proposed numbers, moves the files it read into
// "Imported", writes the coins into "Suspect" and has the servers pown them
// batch by batch; after each batch the coins are filed by grade. It ends
// with one "Import" transaction and its receipt.
namespace bd::api {

inline constexpr const char* kItemFile = "file";
inline constexpr const char* kItemInline = "inline";
inline constexpr const char* kItemSuspect = "suspect";

struct ImportItem {
  std::string Type;
  std::string Data;

  static perror::Result<ImportItem> FromJson(const nlohmann::json& j);
  Errors Validate() const;
};

struct ImportRequest {
  std::string Name;
  std::vector<ImportItem> Items;
  std::string Tag;

  static perror::Result<ImportRequest> FromJson(const nlohmann::json& j);
  Errors Validate() const;
};

// The pown's totals (of a conversion: the value collected as TotalCoins,
// the value converted as TotalAuthentic) and the import's own. Values in
// units of 10^-8 coin; the JSON form gives them in coins.
struct ImportResult : kolva::CoinTotals {
  uint64_t TotalWrongType = 0;  // always 0: no coin is of a wrong type
  uint64_t TotalAlreadyExists = 0;
  std::optional<std::vector<kolva::CoinOutput>> Coins;

  // {"total", "authentic", "fracked", "limbo", "counterfeit", "unknown",
  //  "wrong_type", "already_exists", "coins"}
  nlohmann::ordered_json Json() const;
};

struct ImportResponse {
  std::optional<ImportResult> PownResult;
  std::string ReceiptID;  // "" when no transaction was saved

  // {"pown_results", "receipt_id"}
  nlohmann::ordered_json Json() const;
};

// The task body. It holds the wallet's lock from loading the wallet to its
// last message, so that no other operation picks or moves the wallet's
// coins meanwhile.
class ImportCall : public Parent, public tasks::Runnable {
 public:
  ImportCall(tasks::ProgressChannel channel, ImportRequest args, tasks::TaskPtr task);

  void Run(const logger::Context& ctx) override;
  // Powns the coins waiting in "Suspect" once more.
  void ImportLeftOvers(const logger::Context& ctx);
  // Files one powned batch by grade. The coins that cannot be filed (their
  // names are taken in their grade's folder) stay in "Suspect", and their
  // files there are rewritten with the numbers the servers hold now, so that
  // powning the leftovers later sends numbers the servers still accept.
  perror::Result<> BatchFunction(const logger::Context& ctx, std::span<brisel::Brisel> coins);

  ImportRequest Args;
  std::optional<wallets::Wallet> Wallet;
  tasks::TaskPtr Task;

 private:
  // What the items of a request hold, in item order.
  struct Unpacked {
    std::vector<brisel::Brisel> coins;
    std::vector<std::filesystem::path> files;  // the coin files read
    std::optional<uint8_t> shard;              // that of the first coin
  };
  // Reads, decodes and unpacks every item; fails on the first bad item,
  // having changed nothing.
  perror::Result<Unpacked> UnpackItems(const logger::Context& ctx);
  // Drops the coins the wallet holds and second copies within the request;
  // returns their value in units.
  uint64_t DropHeld(const logger::Context& ctx, std::vector<brisel::Brisel>& coins) const;
  // The pown of the kept coins with this call's batch callback. The task's
  // work units are set first, counting `unitsBefore` of earlier work.
  ImportResult Pown(const logger::Context& ctx, std::span<brisel::Brisel> coins, int64_t unitsBefore = 0);
  // The work units of the pown of `coins` coins: one per server answer.
  int64_t PownUnits(size_t coins) const;
  // Coins that carry stored proposals (leftovers of a pown that was never
  // filed, a "Suspect" or "Limbo" file given to import) hold their old
  // numbers beside proposals that some servers may have taken. A detect of
  // the proposals tells which: those become the coins' own numbers, so that
  // the pown sends each server what it holds.
  void AdoptTakenProposals(const logger::Context& ctx, std::span<brisel::Brisel> coins);
  // The work units of that detect.
  int64_t DetectUnits(std::span<const brisel::Brisel> coins) const;
  // Leftovers that an interrupted filing had already written into "Bank",
  // "Fracked" or "Limbo" (under another name where the pown letters
  // differ), known there by denomination and serial number: a copy whose
  // numbers are all the leftover's own or its proposals is the coin, filed,
  // and the leftover's file goes to "Trash". Returns the others.
  std::vector<brisel::Brisel> DropFiled(const logger::Context& ctx, std::vector<brisel::Brisel> leftovers);
  // Replaces a coin's file in "Suspect" whole with its numbers and
  // proposals, flushed.
  perror::Result<> RewriteInSuspect(const brisel::Brisel& coin);
  // The exchange of legacy coins for new ones, and its transaction.
  perror::Result<ImportResult> Convert(const logger::Context& ctx, std::span<const brisel::Brisel> coins,
                                       std::string& receiptID);
  void KeepInSuspect(const logger::Context& ctx, std::span<const brisel::Brisel> coins);

  // The value of the coins that were filed in batches whose filing failed
  // for other coins (a name that was taken).
  uint64_t filedBesideFailures_ = 0;
};

// Appends the import transaction: the value of the coins that reached
// "Bank" or "Fracked", one detail per coin. Returns the receipt id, or ""
// when the transaction could not be saved (logged as a warning).
std::string AppendTransaction(const logger::Context& ctx, wallets::Wallet& wallet,
                              std::span<const brisel::Brisel> coins, std::string_view message, std::string_view from);

// POST /api/v1/import.
void ImportReq(Writer& w, Request& r);

}  // namespace bd::api
