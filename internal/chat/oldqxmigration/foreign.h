#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/chat/oldqxmigration/kinds.h"

// Telling the older programs' coin files from the wallet's own. A file in
// their folders may be a copy of a coin this wallet counts (the user copied
// it there, or a program wrote it to both places): paid to a chat server,
// its numbers would be handed to someone else while the wallet still
// counts it. So every candidate file is read, its coins' denominations and
// serial numbers are taken from its content (never from its name), and a
// file is paid only when none of its coins is one that a wallet of this
// root folder holds, in a folder that counts or is in flight ("Bank",
// "Fracked", "Limbo", "Suspect", and the coins its flight records name),
// whatever its numbers, and none was met in an earlier file of the same
// take-over. A file that holds no coin that can be read is left out as
// well: what cannot be read cannot be told apart. Binary coin files of
// another coin id (an older program's) are read too; their coins are
// never the wallet's.
namespace bd::chat::oldqxmigration {

// A coin by coin id, denomination and serial number.
using CoinKey = std::tuple<uint16_t, uint8_t, uint32_t>;

// Every coin the wallets hold, with where ("Default/Bank", "Default in
// flight"). An error when a folder that exists cannot be listed: a coin of
// it could be paid then.
perror::Result<std::map<CoinKey, std::string>> WalletCoins(const logger::Context& ctx);

// A coin file read and found foreign: what is paid of it.
struct CheckedFile {
  std::filesystem::path path;
  uint64_t units = 0;
  std::vector<uint8_t> data;
};

// Checks candidate files against the wallets' coins and against each other.
class Screen {
 public:
  // The wallets' coins as WalletCoins gives them.
  static perror::Result<Screen> OfWallets(const logger::Context& ctx);
  explicit Screen(std::map<CoinKey, std::string> held) : held_(std::move(held)) {}

  // The file read, when it can be paid; none, with the reason logged and
  // kept, when it is left out.
  std::optional<CheckedFile> Check(const logger::Context& ctx, const CoinFile& file);

  // The files left out so far, in the order they were met.
  const std::vector<LeftOut>& LeftOuts() const { return leftOut_; }

 private:
  void LeaveOut(const logger::Context& ctx, const CoinFile& file, std::string reason);

  std::map<CoinKey, std::string> held_;
  std::map<CoinKey, std::filesystem::path> seen_;
  std::vector<LeftOut> leftOut_;
};

// The files of a folder list, in order, checked until their value reaches
// `wanted` units (none read for 0).
struct CheckedFiles {
  std::vector<CheckedFile> files;
  uint64_t units = 0;
};
CheckedFiles CollectChecked(const logger::Context& ctx, Screen& screen, const std::vector<CoinFile>& files,
                            uint64_t wanted);

}  // namespace bd::chat::oldqxmigration
