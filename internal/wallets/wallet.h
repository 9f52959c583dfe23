#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/brisel/brisel.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"
#include "internal/transactions/transactions.h"

// The wallet store. Every wallet is one folder under the store root
// (ROOT_PATH/"Wallets"): ten coin folders holding one binary coin file per
// coin named by the coin's internal name, "config.toml" (e-mail and password
// hash), the encryption-coin cache ".encryption", the transaction log
// "transactions.csv" and the folder "Receipts".
//
// The store keeps no state between calls: a Wallet is a snapshot built from
// the folder on demand, and its balance, counts and coin index come from
// file names alone. Moving files changes the folders, not the record.
//
// The store takes no lock of its own. Operations that pick or move a
// wallet's coins hold the wallet's lock (lock.h) for their whole run.
//
// Every file access goes through files::Current().
namespace bd::wallets {

using brisel::Brisel;
using Ctx = logger::Context;

class FolderNames;
using Path = std::filesystem::path;

// The coin folders, in the order a new wallet makes them.
inline constexpr const char* kBank = "Bank";
inline constexpr const char* kFracked = "Fracked";
inline constexpr const char* kCounterfeit = "Counterfeit";
inline constexpr const char* kLimbo = "Limbo";
inline constexpr const char* kImport = "Import";
inline constexpr const char* kExport = "Export";
inline constexpr const char* kTrash = "Trash";
inline constexpr const char* kImported = "Imported";
inline constexpr const char* kSent = "Sent";
inline constexpr const char* kSuspect = "Suspect";
inline constexpr std::array<const char*, 10> kCoinFolders{kBank,  kFracked,  kCounterfeit, kLimbo, kImport,
                                                          kExport, kTrash, kImported,   kSent,  kSuspect};

inline constexpr const char* kDefaultWallet = "Default";

// The wallet's "config.toml".
struct WConfig {
  std::string Email;
  std::string PasswordHash;
};

// The coin named by ".encryption"; (0, 0) when there is none.
struct CachedEncryption {
  uint8_t Denomination = 0;
  uint32_t Sn = 0;
};

// A coin as the servers know it, whatever its file's name: its
// denomination and serial number.
using CoinKey = std::pair<uint8_t, uint32_t>;

// What ReadCoinsInFolder found: the coins it could read, and the value in
// units of those whose files it could not read.
struct FolderCoins {
  std::vector<Brisel> Coins;
  uint64_t UnreadValue = 0;
};

struct Wallet {
  std::string Name;
  std::string Email;
  // Never leaves the store: the JSON form always carries an empty text.
  std::string PasswordHash;
  uint64_t Balance = 0;  // units: "Bank" plus "Fracked" (and "Limbo" after LoadLimbo)
  double BalanceFloat = 0;
  // All fifteen codes, zero where there is no note.
  std::map<uint8_t, int64_t> Denominations;
  // All fifteen codes; within a code "Bank" before "Fracked", each in name
  // order. The index that every coin operation picks from.
  std::map<uint8_t, std::vector<Brisel>> CoinsByDenomination;
  // None until the log was loaded.
  std::optional<std::vector<transactions::Transaction>> Transactions;
  // Value per coin folder; a folder has a key once a coin was counted there.
  std::map<std::string, uint64_t> AmountStats;
  // The same in coins; every indexed folder has a key.
  std::map<std::string, double> AmountStatsFloat;
  // Names the cached encryption coin (its numbers are zeros).
  std::optional<Brisel> EncryptionCoin;

  // {"name", "email", "password_hash" (always ""), "balance", "denominations",
  //  "transactions", "amount_stats", "encryption_coin"}
  nlohmann::ordered_json Json() const;

  // The wallet folder.
  Path Root() const;

  // --- contents (from file names only) ---
  void CalcBalance();
  // Rebuilds counts, index, folder statistics and balance from "Bank",
  // "Fracked" and "Limbo" ("Limbo" only in the statistics).
  perror::Result<> UpdateBalance(const Ctx& ctx);
  // The counts, folder statistics and balance of UpdateBalance without the
  // index, which stays empty: what a wallet's display needs, at the cost of
  // listing its folders.
  perror::Result<> UpdateTotals(const Ctx& ctx);
  // Adds the coins of "Limbo" to counts, index and balance.
  perror::Result<> LoadLimbo(const Ctx& ctx);
  // UpdateBalance (UpdateTotals unless `index`), then LoadTransactions, both
  // under the wallet's lock when it is free (taken without waiting) or held
  // by this thread; while another operation holds it the log is read
  // without reconciling.
  perror::Result<> UpdateContents(const Ctx& ctx, bool index = true);
  // Indexes one coin folder: ERROR_DIRECTORY_NOT_EXIST when it is missing,
  // ERROR_FS_DRIVER_FAILED_TO_READ_FOLDER when it cannot be listed; names that
  // are no coin names are skipped.
  perror::Result<> UpdateContentsInDir(const Ctx& ctx, std::string_view dir, bool loadLimbo, bool index = true);

  // --- the wallet folder ---
  // Renames the folder, never onto an existing entry (ERROR_WALLET_NOT_FOUND,
  // ERROR_VALIDATE, ERROR_RENAME_WALLET). The record keeps its Name.
  perror::Result<> RenameWallet(const Ctx& ctx, std::string_view newName) const;
  // Removes the wallet folder; ERROR_WALLET_NOT_EMPTY while "Bank", "Fracked",
  // "Limbo" or "Suspect" hold anything, since those coins are the user's or may
  // still be recovered.
  perror::Result<> DeleteWallet(const Ctx& ctx) const;

  // --- encryption-coin cache ---
  perror::Result<> SaveCachedEncryption(const Ctx& ctx, uint8_t denomination, uint32_t sn) const;
  // Never fails: a missing or broken cache gives (0, 0).
  CachedEncryption GetCachedEncryption(const Ctx& ctx) const;

  // --- configuration ---
  perror::Result<WConfig> ReadConfig(const Ctx& ctx) const;
  // Rewrites "config.toml" whole from Email and PasswordHash.
  perror::Result<> SaveConfig(const Ctx& ctx) const;

  // --- transaction log and receipts (Balance must be loaded first) ---
  Path GetTransactionFilePath() const;
  Path GetReceiptsDir() const;
  // Appends a transaction of the coins (their current statuses and grades)
  // under a new receipt id, or under `receiptID` when one was named to a
  // caller before, and returns it; ERROR_SAVE_TRANSACTION on failure.
  perror::Result<std::string> AppendNewTransaction(const Ctx& ctx, uint64_t amount, std::string_view ttype,
                                                   std::string_view message, std::string_view from,
                                                   std::span<const Brisel> coins, bool isNegative,
                                                   std::string_view receiptID = {});
  // InitTransactionsFile, LoadTransactions (reconciling), DoAppendTransaction.
  perror::Result<> AppendTransaction(const Ctx& ctx, const transactions::Transaction& t);
  // Writes the log line and the receipt (rewritten whole), nothing else.
  perror::Result<> DoAppendTransaction(const Ctx& ctx, const transactions::Transaction& t) const;
  // Reads the log with running balances into Transactions and appends a
  // "Balance Adjustment" when the log's total differs from Balance
  // (ERROR_READ_TRANSACTIONS), unless `mayReconcile` is false (Balance was
  // read while another operation could file coins) or another thread holds
  // the wallet's lock.
  perror::Result<> LoadTransactions(const Ctx& ctx, bool mayReconcile = true);
  perror::Result<std::optional<transactions::Transaction>> GetLastTransaction(const Ctx& ctx);
  // The receipt of a 32-hex-digit id (ERROR_RECEIPT_NOT_EXISTS when there is
  // none, ERROR_READ_TRANSACTIONS).
  perror::Result<transactions::GetReceiptOutput> GetReceipt(const Ctx& ctx, std::string_view guid) const;
  // Empties the log and removes every receipt (ERROR_DELETE_TRANSACTIONS,
  // ERROR_DELETE_RECEIPTS).
  perror::Result<> DeleteTransactionsAndReceipts(const Ctx& ctx);
  // Creates the empty log and "Receipts" when missing.
  perror::Result<> InitTransactionsFile(const Ctx& ctx) const;

  // --- coin files ---
  // wallet folder/folder/internal name (rebuilt from the record).
  Path CoinPath(const Brisel& coin, std::string_view folder) const;
  Path CoinCurrentPath(const Brisel& coin) const;
  // wallet folder/Folder/OrigFilename: the file the coin came from.
  Path CoinOrigPath(const Brisel& coin) const;
  // An entry of the coin's internal name is in the folder (a failure to
  // look counts as absent).
  bool CoinExists(const Ctx& ctx, const Brisel& coin, std::string_view folder) const;
  // In "Suspect", "Bank" or "Fracked".
  bool CoinExistsInWallet(const Ctx& ctx, const Brisel& coin) const;
  // The same for one coin of a batch, its look-ups through `names`
  // (folder_names.h).
  bool CoinExistsInWallet(const Ctx& ctx, const Brisel& coin, FolderNames& names) const;
  // In "Bank" or "Fracked".
  bool CoinExistsInTheWalletAndAuthentic(const Ctx& ctx, const Brisel& coin) const;
  // "Bank", "Fracked", "Counterfeit", "Limbo" by grade; "Trash" otherwise.
  static std::string GetTargetDir(const Brisel& coin);

  // Fills numbers, flags, encryption type, receipt id and password hash from
  // the file at CoinCurrentPath (ERROR_INTERNAL unless it holds one coin,
  // ERROR_SN_MISMATCH when its serial number differs).
  perror::Result<> ReadCoin(const Ctx& ctx, Brisel& coin) const;
  // Every coin file of a folder, read (ERROR_FS_DRIVER_FAILED_TO_READ_FOLDER
  // when it cannot be listed).
  perror::Result<FolderCoins> ReadCoinsInFolder(const Ctx& ctx, std::string_view folder) const;
  // The same for the coins of the folder whose key `wanted` holds; the
  // files of the others are not opened.
  perror::Result<FolderCoins> ReadCoinsInFolder(const Ctx& ctx, std::string_view folder,
                                                const std::set<CoinKey>& wanted) const;
  // ReadCoin on every coin of the index (ERROR_FILESYSTEM at the first
  // failure). The record keeps, for the operation that goes on with it
  // under the wallet's lock, which of those files held exactly what their
  // coins write (see readAsWritten_).
  perror::Result<> ReadAllCoinContents(const Ctx& ctx);

  // Write a new coin file (439 bytes, or 839 with the proposed numbers),
  // flushed to disk; never overwrite (ERROR_COIN_ALREADY_EXISTS).
  perror::Result<> SaveCoin(const Ctx& ctx, const Brisel& coin, std::string_view folder) const;
  perror::Result<> SaveCoinWithPans(const Ctx& ctx, const Brisel& coin, std::string_view folder) const;
  perror::Result<> SaveGradedCoin(const Ctx& ctx, const Brisel& coin) const;
  // Removes CoinOrigPath (ERROR_COIN_INVALID_LOCATION).
  perror::Result<> RemoveCoin(const Ctx& ctx, const Brisel& coin) const;
  // Removes the coin's file in a folder.
  perror::Result<> RemoveDupCoin(const Ctx& ctx, const Brisel& coin, std::string_view folder) const;

  // --- filing ---
  // Files graded coins into the folders of their grades. A coin whose name
  // is taken in its target (outside "Counterfeit", where the old file is
  // replaced) stays where it is and the call ends with
  // ERROR_COIN_ALREADY_EXISTS for the first of them, once every other coin is
  // filed. Each coin's new file is whole and flushed before its old one is
  // removed (needRemove); limbo-bound coins stay put with keepLimbo. Folder
  // and OrigFilename are written back into `coins`, so a caller tells the
  // filed coins from those left.
  perror::Result<> UpdateStatusCommon(const Ctx& ctx, std::span<Brisel> coins, bool needRemove,
                                      bool keepLimbo) const;
  perror::Result<> UpdateStatus(const Ctx& ctx, std::span<Brisel> coins) const;
  perror::Result<> UpdateStatusKeepLimbo(const Ctx& ctx, std::span<Brisel> coins) const;
  perror::Result<> UpdateStatusForNewCoin(const Ctx& ctx, std::span<Brisel> coins) const;
  // The same into one given folder; a same-named file in "Sent" or
  // "Counterfeit" is replaced, elsewhere it is a clash
  // (ERROR_COIN_ALREADY_EXISTS).
  perror::Result<> SetCoinsFolder(const Ctx& ctx, std::span<Brisel> coins, std::string_view folder) const;
  // Rewrites coins that lie in their grade's folder
  // (ERROR_COIN_INVALID_LOCATION when one does not), each file replaced whole
  // in one step.
  perror::Result<> UpdateCoins(const Ctx& ctx, std::span<const Brisel> coins) const;
  // Writes freshly imported coins into "Suspect" with their proposed numbers;
  // a same-named file there is moved into "Trash" first (ERROR_SAVE_COIN).
  perror::Result<> PutInSuspect(const Ctx& ctx, std::span<Brisel> coins) const;

  // --- moves ---
  // Moves an import source file into "Imported" as "<unix seconds>.<name>"
  // (ERROR_COIN_ALREADY_EXISTS when that name is taken).
  perror::Result<> PutInImported(const Ctx& ctx, const Path& source) const;
  // Copies a file into a new file, checked, flushes the copy and its folder
  // entry, then removes the source: a failure leaves the source in place.
  perror::Result<> MoveFile(const Ctx& ctx, const Path& source, const Path& destination) const;
  // Moves every entry of a folder into "Trash" as "<unix seconds>_<name>"
  // (ERROR_FS_DRIVER_FAILED_TO_READ_FOLDER when it cannot be listed), but
  // for temporary files, which are no coins (leftovers.h).
  perror::Result<> EmptyFolder(const Ctx& ctx, std::string_view folder) const;
  // Moves one file of the wallet into "Trash" the same way.
  perror::Result<> SetAside(const Ctx& ctx, const Path& file) const;
  // Renames one coin file into the same folder of another wallet, never
  // onto an existing file.
  perror::Result<> MoveCoin(const Ctx& ctx, const Brisel& coin, const Wallet& dst, std::string_view folder) const;
  // Moves coins of "Bank" and "Fracked" into the same folders of dst and
  // returns their value in units. Every coin is checked before any moves
  // (ERROR_INVALID_LOCATION, ERROR_COIN_ALREADY_EXISTS); a rename that fails
  // ends the call with ERROR_FAILED_TO_MOVE_COINS (coins moved before it stay
  // moved).
  perror::Result<uint64_t> MoveCoins(const Ctx& ctx, const Wallet& dst, std::span<const Brisel> coins) const;
  // Forgets what ReadAllCoinContents found: a file was written, moved or
  // removed through this record, or past it (a flight's moves, which read
  // and write the files themselves).
  void ForgetReadFiles() const { readAsWritten_.clear(); }

 private:
  // UpdateBalance with or without the index.
  perror::Result<> UpdateFromNames(const Ctx& ctx, bool index);
  // Writes the coin's file into a folder: exclusively, or replacing a
  // same-named file in one step.
  perror::Result<Path> WriteCoinFile(const Ctx& ctx, const Brisel& coin, std::string_view folder, bool withPans,
                                     bool replace) const;
  // SaveCoin without the flush of the folder entry.
  perror::Result<> SaveNewCoinFile(const Ctx& ctx, const Brisel& coin, std::string_view folder, bool withPans) const;
  // One new coin file of a batch.
  struct NewCoinFile {
    const Brisel* coin;
    std::string folder;
    bool withPans = false;
  };
  // Puts a batch of new coin files in place, each under its name only whole
  // and flushed: all are written under temporary names beside their
  // targets, flushed at once, renamed in without replacing, and the names
  // flushed too. The first failure ends the batch (4128 for a name that is
  // taken); `placed` counts, from the front, the files that are in place
  // and flushed.
  perror::Result<> PlaceNewCoinFiles(const Ctx& ctx, std::span<const NewCoinFile> batch, size_t& placed) const;
  // Flushes the wallet's new files to disk.
  perror::Result<> SyncFiles(const Ctx& ctx) const;
  // Moves a coin's file into `folder` by renaming it (never over a file)
  // when it already holds, under the same name, exactly what the new file
  // would hold: the coin is at one name or the other at every moment, and
  // nothing new has to be written, flushed and removed. False, with nothing
  // done, when it does not (or the rename fails): the coin is then filed
  // as a new file.
  bool RenameIntoPlace(const Brisel& coin, std::string_view folder, bool withPans) const;
  // ReadCoin from a path, handing over the bytes it read.
  perror::Result<> ReadCoinFrom(const Ctx& ctx, Brisel& coin, const Path& p, brisel::Bytes& held) const;
  // The coin files that ReadAllCoinContents read and found holding exactly
  // their coins' own bytes (GetData), by path, with those bytes. A move of
  // such a coin into another folder of the wallet then renames the file
  // without reading it again: the operation holds the wallet's lock, so no
  // other one has written it since, and any file written, moved or removed
  // through this record drops them all.
  mutable std::unordered_map<std::string, brisel::Bytes> readAsWritten_;
  // What the first pass of a filing call decided for one coin.
  struct FilingStep {
    std::string target;    // empty: the coin stays where it is
    bool replace = false;  // a same-named file in the target is replaced
    // The same, looked at when the coin is filed: a same-named file found
    // then is replaced.
    bool replaceWhenTaken = false;
  };
  // The second pass of the filing calls: puts every new file in place
  // (PlaceNewCoinFiles) and only then removes the old files.
  perror::Result<> FileCoins(const Ctx& ctx, std::span<Brisel> coins, const std::vector<FilingStep>& steps,
                             bool needRemove) const;
};

// ROOT_PATH/"Wallets".
Path StoreRoot();

// ERROR_VALIDATE unless the name is one folder name: not empty, not "." or
// "..", and without "/", "\", ":" or any control character.
perror::Result<> ValidateWalletName(std::string_view name);

// The same, and a name that shows as what it is: no white space at either
// end and no format or C1 control character. Names are held to it when a
// wallet is made or renamed; wallets already stored under other names still
// load.
perror::Result<> ValidateNewWalletName(std::string_view name);

// Opens the store: creates its folder, and the wallet "Default" when the
// folder holds no entry at all (ERROR_FAILED_TO_CREATE_WALLET).
perror::Result<> Init(const Ctx& ctx);
// One record (without contents) per entry of the store folder, in name order.
perror::Result<std::vector<Wallet>> GetWallets(const Ctx& ctx);
// The record of one wallet (ERROR_WALLET_NOT_FOUND when missing); with full,
// its balance, index and transaction log. EncryptionCoin names the cached coin.
perror::Result<Wallet> Load(const Ctx& ctx, std::string_view name, bool full);
// An empty record, with e-mail and password hash from "config.toml" when it
// reads; never fails.
Wallet New(const Ctx& ctx, std::string_view name);
// Makes the wallet folder with all its entries (ERROR_WALLET_ALREADY_EXISTS,
// ERROR_FAILED_TO_CREATE_DIRECTORY, ERROR_VALIDATE).
perror::Result<> CreateWallet(const Ctx& ctx, std::string_view name, std::string_view email,
                              std::string_view password);
// Creates one folder (mode 0700) unless something is at the path
// (ERROR_FAILED_TO_CREATE_DIRECTORY).
perror::Result<> MkDir(const Ctx& ctx, const Path& path);

}  // namespace bd::wallets
