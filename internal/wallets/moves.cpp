#include <chrono>

#include "internal/files/files.h"
#include "internal/wallets/folder_names.h"
#include "internal/wallets/wallet.h"

// Moves of whole files: import sources into "Imported", a folder into
// "Trash", coins into another wallet. None of them ever replaces a file
// that is already at the destination.
namespace bd::wallets {

namespace {

std::string Sn(const Brisel& c) { return std::to_string(c.Sn); }

std::string UnixSeconds() {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace

perror::Result<> Wallet::MoveFile(const Ctx& ctx, const Path& source, const Path& destination) const {
  ForgetReadFiles();
  auto& env = files::Current();
  // The copy is complete, flushed and checked before the source goes; a
  // failed copy leaves no partial destination.
  if (auto ok = env.Copy(source, destination, files::kFileMode); !ok) {
    logger::L(ctx).Errorf("Failed to copy %s to %s: %s", source.string(), destination.string(), ok.error().Text());
    return ok;
  }
  // So is the copy's folder entry: after a power failure the file is found
  // under its new name, or the source is still there.
  if (auto ok = env.Sync(destination.parent_path()); !ok) {
    logger::L(ctx).Errorf("Failed to flush %s: %s", destination.string(), ok.error().Text());
    return ok;
  }
  if (auto ok = env.Remove(source); !ok) {
    logger::L(ctx).Errorf("Failed to remove %s: %s", source.string(), ok.error().Text());
    return ok;
  }
  return {};
}

perror::Result<> Wallet::PutInImported(const Ctx& ctx, const Path& source) const {
  const Path destination = Root() / kImported / (UnixSeconds() + "." + source.filename().string());
  auto there = files::Current().Exists(destination);
  if (!there) return perror::Fail(there.error());
  if (*there) return perror::Fail(perror::ERROR_COIN_ALREADY_EXISTS, "File in Imported already exists");
  if (auto ok = MoveFile(ctx, source, destination); !ok) {
    logger::L(ctx).Errorf("Failed to move %s into Imported: %s", source.string(), ok.error().Text());
    return ok;
  }
  return {};
}

perror::Result<> Wallet::EmptyFolder(const Ctx& ctx, std::string_view folder) const {
  auto& env = files::Current();
  const Path trash = Root() / kTrash;
  // A Trash that cannot be made fails the first move below, which says so.
  (void)MkDir(ctx, trash);
  auto names = env.List(Root() / folder);
  if (!names) {
    return perror::Fail(perror::ERROR_FS_DRIVER_FAILED_TO_READ_FOLDER,
                        "Failed to read suspect folder: " + names.error().Text());
  }
  for (const auto& name : *names) {
    // What an interrupted write left is no coin to set aside: the sweep of
    // leftovers finishes or removes it.
    if (files::IsTemporaryName(name)) continue;
    if (auto ok = SetAside(ctx, Root() / folder / name); !ok) return ok;
  }
  return {};
}

perror::Result<> Wallet::SetAside(const Ctx& ctx, const Path& file) const {
  ForgetReadFiles();
  const std::string name = file.filename().string();
  auto moved = files::RenameToFreeName(files::Current(), file, Root() / kTrash, UnixSeconds() + "_" + name);
  if (!moved) {
    logger::L(ctx).Errorf("Failed to move %s to Trash: %s", name, moved.error().Text());
    return perror::Fail(moved.error());
  }
  return {};
}

perror::Result<> Wallet::MoveCoin(const Ctx&, const Brisel& coin, const Wallet& dst, std::string_view folder) const {
  ForgetReadFiles();
  return files::Current().RenameNoReplace(CoinPath(coin, folder), dst.CoinPath(coin, folder));
}

perror::Result<uint64_t> Wallet::MoveCoins(const Ctx& ctx, const Wallet& dst, std::span<const Brisel> coins) const {
  // Each coin's name and both wallet folders are made once for the checks
  // and the renames.
  std::vector<std::string> intNames;
  intNames.reserve(coins.size());
  FolderNames names(dst, coins.size());
  for (const auto& coin : coins) {
    if (coin.Folder.empty()) {
      return perror::Fail(perror::ERROR_INVALID_LOCATION, "Invalid Coin Folder for Coin #" + Sn(coin));
    }
    if (coin.Folder != kBank && coin.Folder != kFracked) {
      return perror::Fail(perror::ERROR_INVALID_LOCATION,
                          "Invalid Coin Folder for Coin #" + Sn(coin) + ". Only Bank and Fracked required");
    }
    intNames.push_back(coin.GetIntName());
    for (const char* folder : {kBank, kFracked}) {
      auto taken = names.Exists(folder, intNames.back());
      if (taken && *taken) {
        return perror::Fail(perror::ERROR_COIN_ALREADY_EXISTS, "Coin " + Sn(coin) + " already exists in wallet " +
                                                                   dst.Name + "/" + folder);
      }
    }
  }
  ForgetReadFiles();
  const Path from = Root(), to = dst.Root();
  uint64_t moved = 0;
  for (size_t i = 0; i < coins.size(); ++i) {
    const Brisel& coin = coins[i];
    // MoveCoin of the coin.
    auto ok = files::Current().RenameNoReplace(JoinPath(from, coin.Folder, intNames[i]),
                                               JoinPath(to, coin.Folder, intNames[i]));
    if (!ok) {
      logger::L(ctx).Errorf("Failed to move coin %d:%d to wallet %s: %s (%d of %d coins moved)", coin.Denomination,
                            coin.Sn, dst.Name, ok.error().Text(), static_cast<int64_t>(i),
                            static_cast<int64_t>(coins.size()));
      return perror::Fail(perror::ERROR_FAILED_TO_MOVE_COINS,
                          "Failed to move coin " + Sn(coin) + ": " + ok.error().Text() + " (" + std::to_string(i) +
                              " of " + std::to_string(coins.size()) + " coins moved, worth " +
                              std::to_string(moved) + ")");
    }
    moved += coin.GetValue();
  }
  return moved;
}

}  // namespace bd::wallets
