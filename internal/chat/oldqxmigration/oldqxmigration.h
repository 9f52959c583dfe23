#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/config/guarded.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// The take-over of the coin files of three older wallet programs, which
// kept them in folders of the user's home folder:
//
//   kind  folder (Bank and Fracked below it)        a file is worth       pay type  sent prefix
//   1     BriselWallet/Accounts/Default/<folder>    its name's number     1         "QX"
//   2     brisel_manager/Wallets/Default/<folder>   one coin              2         "QX2"
//   3     lumvo_manager/Wallets/Default/<folder>    its denomination      3         "QXLocker"
//
// A coin file is a regular file of a single name that its kind's reader
// accepts: kind 1 reads a decimal number before the name's first "." of
// any name ("5.c", "3.d.bin": the value in whole coins), kind 2 takes any
// name ending in ".bin" (one coin each), kind 3 reads the denomination of
// a wallet-internal name ending in ".bin" (10^-8 to 10^6 coins). Nothing
// else in those folders is counted or taken.
//
// Those folders are outsiders' ground: every level below the home folder
// (the program's folder, "Accounts" or "Wallets", "Default", "Bank" or
// "Fracked", the coin file) is opened without following a link, relative
// to the level above, for every listing, read and move; a link at any
// level, also one swapped in between the listing and the read, is not gone
// through, and a hard link (a file with another name too) is no coin file.
// Nothing in this wallet's own root folder is ever reached: a home folder
// inside it, or a level that is it (a bind mount), holds nothing. So no
// link or mount in the home folder makes the take-over pay or move the
// wallet's own coins.
//
// A file is paid only when it holds coins that are not the wallet's: each
// candidate is read, and one that holds a coin a wallet of the root folder
// holds or has in flight (by denomination and serial number, whatever its
// numbers), a coin of an earlier file again, or no coin that can be read,
// is left out of counts and take-overs alike (foreign.h), logged and
// named in the take-over's answer.
//
// A take-over collects the files worth the requested amounts, pays each
// kind's files as they are to chat server 3 in the name of the identity
// coin, and moves every paid file into "AlienCoinsSent" of the root folder
// as "<prefix>_<its name>" (a rename that never replaces: a taken name gets
// the first free "<name>.1", "<name>.2", ...). The paid value is credited
// to the AI billing. A paid file whose move fails is recorded in the
// take-over's state file (see state.h) and never counted, taken or paid
// again. One take-over runs at a time.
namespace bd::chat::oldqxmigration {

inline constexpr const char* kSentFolder = "AlienCoinsSent";
inline constexpr const char* kBank = "Bank";
inline constexpr const char* kFracked = "Fracked";
// The one chat server that takes the payments.
inline constexpr int kPayServer = 3;
// The most bytes of one kind's files that one payment carries.
inline constexpr size_t kMaxPayBytes = 64500;

struct MigrationResponse {
  uint32_t BriselCount = 0;     // value of the first-kind files, whole coins
  uint32_t VelmarCount = 0;     // number of second-kind files
  double LockerCoinCount = 0;   // value of the locker files in coins, 8 decimals
  nlohmann::ordered_json Json() const;  // {"brisel_count","velmar_count","locker_coin_count"}
};

// A coin file that a take-over passed over, and why.
struct LeftOut {
  std::filesystem::path File;
  std::string Reason;
};

// What a take-over did beside paying: the files it left out, in the order
// it met them.
struct MigrationResult {
  std::vector<LeftOut> LeftOutFiles;
  nlohmann::ordered_json Json() const;  // {"left_out":[{"file","reason"}]}
};

// The home folder the older programs' folders are looked for in: none
// given (the default) takes $HOME or the password database; an empty text
// stands for a home folder that cannot be determined (tests).
inline config::Guarded<std::optional<std::string>> HOME_OVERRIDE;

// The path of `name` in the user's home folder; empty when the home folder
// cannot be determined, so that nothing is found.
std::filesystem::path GetHome(const std::string& name);
// The kind's coin folder "Bank" or "Fracked"; empty without a home folder.
std::filesystem::path GetQXFolder(const std::string& folder);
std::filesystem::path GetQX2Folder(const std::string& folder);
std::filesystem::path GetQXLockerFolder(const std::string& folder);

// What a folder holds of each kind: the value of the first kind in whole
// coins (at most 2^32 - 1), the number of second-kind files, the value of
// the locker files in coins rounded to 8 decimals; files left out count
// nothing. A folder that cannot be listed holds nothing, and so does every
// folder while the wallets' coins cannot be listed.
uint32_t CheckForQXCoins(const logger::Context& ctx, const std::filesystem::path& folder);
uint32_t CheckForQX2Coins(const logger::Context& ctx, const std::filesystem::path& folder);
double CheckForLockerCoins(const logger::Context& ctx, const std::filesystem::path& folder);

// The counts of Bank and Fracked of the three kinds.
perror::Result<MigrationResponse> CheckMigration(const logger::Context& ctx);   // never fails

// Files of a folder, in name order, taken until their value reaches the
// wanted amount (the last one may take it beyond), the files left out
// passed over; `taken` is the value of the files taken, in the unit of the
// wanted amount.
struct Collected {
  std::vector<std::filesystem::path> paths;
  uint64_t taken = 0;
};
// Wanted and taken in whole coins.
Collected GetQXFnames(const logger::Context& ctx, const std::filesystem::path& folder, uint64_t wanted);
// Wanted and taken in files.
Collected GetQX2Fnames(const logger::Context& ctx, const std::filesystem::path& folder, uint64_t wanted);
// Wanted and taken in units of 10^-8 coin.
Collected GetQXLockerFnames(const logger::Context& ctx, const std::filesystem::path& folder, uint64_t wanted);

// The files' bytes joined in order. The file layer's error for a file
// that cannot be read (only coin files reached as above are read, so a
// path outside the home folder is one); 4210 "Too many coins. Try to
// select less of them" once they come to more than kMaxPayBytes.
perror::Result<std::vector<uint8_t>> GetData(const logger::Context& ctx,
                                             std::span<const std::filesystem::path> paths);

// Moves a paid file into ROOT_PATH/AlienCoinsSent as "<prefix>_<name>",
// or the first free name after it; returns where it went.
perror::Result<std::filesystem::path> MoveToSent(const logger::Context& ctx, const std::string& prefix,
                                                 const std::filesystem::path& path);

// Takes over files worth `briselCount` first-kind coins, `velmarCount`
// second-kind files and `lockerCoins` coins of locker files (rounded to
// the nearest 10^-8), each file read once: what was checked is what is
// paid. Before anything is paid: the wallets' error when their coins
// cannot be listed, 4192 when Bank and Fracked do not hold the amount of a
// kind in files that are not left out (the files left out so far as its
// details, "<file>: <reason>"), 4210 when a kind's files are too many
// bytes, the billing's, identity coin's or file layer's errors. Then each
// kind is paid in turn (also with no files); the first failed payment is
// returned, its kind's files and those of the kinds after it staying in
// place, while the kinds paid before it are moved and credited.
perror::Result<MigrationResult> Migrate(const logger::Context& ctx, uint32_t briselCount, uint32_t velmarCount,
                                        double lockerCoins);

}  // namespace bd::chat::oldqxmigration
