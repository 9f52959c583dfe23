#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/wallets/wallet.h"

namespace bd::wallets {

// root / folder / name, built as one string where that gives the same text:
// a folder and a name that are neither empty nor start or end with a
// separator (any other case takes the operators' own way). The path is then
// parsed once rather than after each join: a batch of coins builds many.
Path JoinPath(const Path& root, std::string_view folder, const std::string& name);

// Looks names up in the folders of one wallet for one batch of coins: up to
// kLookUpsAtMost coins, each name is looked up on its own (an entry of the
// name is there, a failure to look counts as absent); beyond, each folder is
// listed once, at its first look-up, and a name that the listing lacks is
// absent without a look of its own. A name that the listing holds is looked
// up all the same, so that only a file that appeared since the listing can
// be missed: the rename that puts a new file in place never replaces one.
// A folder that cannot be listed is looked up name by name.
class FolderNames {
 public:
  static constexpr size_t kLookUpsAtMost = 16;

  FolderNames(const Wallet& wallet, size_t coins) : wallet_(wallet), listed_(coins > kLookUpsAtMost) {}

  // CoinExists of the coin in the folder.
  bool CoinExists(const Ctx& ctx, const Brisel& coin, std::string_view folder);
  // The same for a name of the folder: true, false, or the failure to look.
  perror::Result<bool> Exists(std::string_view folder, const std::string& name);

 private:
  // The folder's sorted names, or none when it is not listed.
  const std::vector<std::string>* Listing(std::string_view folder);

  const Wallet& wallet_;
  bool listed_;
  std::map<std::string, std::optional<std::vector<std::string>>, std::less<>> folders_;
};

}  // namespace bd::wallets
