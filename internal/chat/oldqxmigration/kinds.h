#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/chat/oldqxmigration/oldqxmigration.h"
#include "internal/files/files.h"

// The three kinds of old coin files, and what every operation on them
// shares: the listing of a coin folder, the readers of the names and the
// walk that collects files for an amount. Values are in units of 10^-8
// coin throughout, whatever unit the public operations speak.
namespace bd::chat::oldqxmigration {

inline constexpr uint64_t kUnitsPerCoin = 100000000;

struct Kind {
  const char* name;  // for the log
  std::filesystem::path (*folder)(const std::string& coinFolder);
  // The value of a file by its name, or none when the kind's reader does
  // not accept it. Only called for names that end in `suffix`.
  std::optional<uint64_t> (*value)(const logger::Context& ctx, std::string_view name);
  // What a coin file's name ends in; empty: any name.
  std::string_view suffix;
  uint8_t payType;
  const char* prefix;      // of the paid files in "AlienCoinsSent"
  const char* shortText;   // 4192: Bank and Fracked do not hold the amount
};

const Kind& QXKind();
const Kind& QX2Kind();
const Kind& LockerKind();

// Absolute paths of paid files that stay where they were (state.h).
using Skipped = std::set<std::string>;

struct CoinFile {
  std::filesystem::path path;
  uint64_t units = 0;
};

// Where a path of the older programs' folders lies: its levels below the
// home folder, each reached without following a link, and never in this
// wallet's root folder (files::Below, notIn ROOT_PATH). None for a path
// outside the home folder (or without one).
std::optional<files::Below> InHomeFolder(const std::filesystem::path& path);

// The kind's coin files of a folder, in name order: plain files (regular,
// of a single name) reached as InHomeFolder says, whose names end in the
// kind's suffix, that its reader accepts and that are not skipped. A
// folder that cannot be reached so, or listed, holds none.
std::vector<CoinFile> CoinFiles(const logger::Context& ctx, const Kind& kind, const std::filesystem::path& folder,
                                const Skipped& skipped);

// 4210 "Too many coins. Try to select less of them": one kind's files come
// to more than kMaxPayBytes.
perror::Error TooManyCoins();

// a + b, at most the largest value.
uint64_t AddSaturated(uint64_t a, uint64_t b);

}  // namespace bd::chat::oldqxmigration
