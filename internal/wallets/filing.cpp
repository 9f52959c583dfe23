#include <algorithm>
#include <optional>

#include "internal/files/files.h"
#include "internal/wallets/folder_names.h"
#include "internal/wallets/wallet.h"

// Filing coins into wallet folders. Every call that refiles a batch runs two
// passes: the first only looks (a coin whose name is taken in its target is
// left out); the second puts the new files in place, whole and flushed, and
// only then removes the old ones, so an interruption leaves a coin in two
// places, never in none.
namespace bd::wallets {

namespace {

std::string Sn(const Brisel& c) { return std::to_string(c.Sn); }

}  // namespace

perror::Result<> Wallet::FileCoins(const Ctx& ctx, std::span<Brisel> coins, const std::vector<FilingStep>& steps,
                                   bool needRemove) const {
  perror::Result<> failure;
  std::vector<size_t> written;
  std::vector<NewCoinFile> fresh;
  std::vector<size_t> freshOf;
  std::vector<bool> renamed(coins.size(), false);
  for (size_t i = 0; i < coins.size(); ++i) {
    const FilingStep& step = steps[i];
    if (step.target.empty()) continue;
    const Brisel& coin = coins[i];
    const bool withPans = step.target == kLimbo;
    bool replace = step.replace;
    if (!replace) {
      if (needRemove && RenameIntoPlace(coin, step.target, withPans)) {
        renamed[i] = true;
        written.push_back(i);
        continue;
      }
      // Looked at only now, for a coin that the rename (which never
      // replaces) did not move: its name may be taken there.
      if (step.replaceWhenTaken) replace = CoinExists(ctx, coin, step.target);
    }
    if (!replace) {
      fresh.push_back({&coin, step.target, withPans});
      freshOf.push_back(i);
      continue;
    }
    // Overwritten in one step (temporary file and rename): the same-named
    // file is never missing meanwhile.
    if (auto w = WriteCoinFile(ctx, coin, step.target, withPans, true); !w) {
      failure = perror::Fail(perror::ERROR_SAVE_COIN, "Failed to save coin " + Sn(coin) + ": " + w.error().Text());
      break;
    }
    written.push_back(i);
  }
  size_t placed = 0;
  if (auto ok = PlaceNewCoinFiles(ctx, fresh, placed); !ok && failure) {
    const Brisel& at = coins[freshOf[std::min(placed, freshOf.size() - 1)]];
    failure = perror::Fail(perror::ERROR_SAVE_COIN, "Failed to save coin " + Sn(at) + ": " + ok.error().Text());
  }
  for (size_t k = 0; k < placed; ++k) written.push_back(freshOf[k]);
  // The renamed coins' new names are on disk before the caller goes on
  // (placing new files flushed them already when it placed any).
  if (placed == 0 && std::find(renamed.begin(), renamed.end(), true) != renamed.end()) {
    if (auto ok = SyncFiles(ctx); !ok && failure) failure = perror::Fail(ok.error());
  }
  // Only now, with every new file whole and flushed under its name, do the
  // old ones go: not even a power failure loses a coin.
  for (size_t i : written) {
    Brisel& coin = coins[i];
    const std::string& target = steps[i].target;
    if (needRemove && !renamed[i] && CoinOrigPath(coin) != CoinPath(coin, target)) {
      if (auto ok = RemoveCoin(ctx, coin); !ok) {
        // The coin stands in both places now, never in none; the others
        // still finish their move.
        if (failure) failure = perror::Fail(ok.error());
        continue;
      }
    }
    coin.Folder = target;
    if (coin.OrigFilename.empty()) coin.OrigFilename = coin.GetIntName();
  }
  return failure;
}

bool Wallet::RenameIntoPlace(const Brisel& coin, std::string_view folder, bool withPans) const {
  if (coin.Folder.empty() || coin.Folder == folder || coin.OrigFilename.empty() ||
      coin.OrigFilename != coin.GetIntName()) {
    return false;
  }
  auto& env = files::Current();
  const Path from = CoinOrigPath(coin);
  const brisel::Bytes wanted = withPans ? coin.GetDataWithPans() : coin.GetData();
  // Read by this operation already (ReadAllCoinContents), or read now.
  const auto known = readAsWritten_.find(from.native());
  if (known != readAsWritten_.end()) {
    if (known->second != wanted) return false;
  } else {
    auto held = env.Read(from);
    if (!held || *held != wanted) return false;
  }
  // What was read stays known after the rename: the file is gone from
  // `from`, so a second rename from there fails and files the coin anew,
  // and the batch forgets everything at once when it places its new files.
  // Forgotten one by one between the renames, the freed entries took the
  // next paths, and each rename paid for the kernel reading its path from
  // memory it had not touched before.
  return env.RenameNoReplace(from, CoinPath(coin, folder)).has_value();
}

perror::Result<> Wallet::UpdateStatusCommon(const Ctx& ctx, std::span<Brisel> coins, bool needRemove,
                                            bool keepLimbo) const {
  // A coin whose name its target already holds stays where it is; only
  // "Counterfeit" takes a coin again under a name it holds, the old file
  // replaced once the new one is written. Every other coin is filed, so one
  // clash never keeps a whole batch back.
  std::vector<FilingStep> steps(coins.size());
  std::optional<perror::Error> clash;
  FolderNames names(*this, coins.size());
  for (size_t i = 0; i < coins.size(); ++i) {
    std::string target = GetTargetDir(coins[i]);
    const bool exists = names.CoinExists(ctx, coins[i], target);
    if (exists && target != kCounterfeit) {
      logger::L(ctx).Errorf("Coin %d:%d already exists in %s", coins[i].Denomination, coins[i].Sn, target);
      if (!clash) {
        clash = perror::New(perror::ERROR_COIN_ALREADY_EXISTS, "Coin " + Sn(coins[i]) + " already exists in " + target);
      }
      continue;
    }
    steps[i].replace = exists;
    if (!(target == kLimbo && keepLimbo)) steps[i].target = std::move(target);
  }
  if (auto ok = FileCoins(ctx, coins, steps, needRemove); !ok) return ok;
  if (clash) return std::unexpected(*clash);
  return {};
}

perror::Result<> Wallet::UpdateStatus(const Ctx& ctx, std::span<Brisel> coins) const {
  return UpdateStatusCommon(ctx, coins, true, false);
}

perror::Result<> Wallet::UpdateStatusKeepLimbo(const Ctx& ctx, std::span<Brisel> coins) const {
  return UpdateStatusCommon(ctx, coins, true, true);
}

perror::Result<> Wallet::UpdateStatusForNewCoin(const Ctx& ctx, std::span<Brisel> coins) const {
  return UpdateStatusCommon(ctx, coins, false, false);
}

perror::Result<> Wallet::SetCoinsFolder(const Ctx& ctx, std::span<Brisel> coins, std::string_view folder) const {
  const bool replaceable = folder == kSent || folder == kCounterfeit;
  std::vector<FilingStep> steps(coins.size());
  for (size_t i = 0; i < coins.size(); ++i) {
    steps[i].target = std::string(folder);
    // Where a taken name is replaced, nothing is refused beforehand: the
    // filing finds out coin by coin, and a coin renamed into place needs no
    // look of its own.
    if (replaceable) {
      steps[i].replaceWhenTaken = true;
      continue;
    }
    if (CoinExists(ctx, coins[i], folder)) {
      return perror::Fail(perror::ERROR_COIN_ALREADY_EXISTS,
                          "Coin " + Sn(coins[i]) + " already exists in " + std::string(folder));
    }
  }
  return FileCoins(ctx, coins, steps, true);
}

perror::Result<> Wallet::UpdateCoins(const Ctx& ctx, std::span<const Brisel> coins) const {
  for (const auto& coin : coins) {
    const std::string target = GetTargetDir(coin);
    if (!CoinExists(ctx, coin, target)) {
      return perror::Fail(perror::ERROR_COIN_INVALID_LOCATION, "Coin " + Sn(coin) + " doesn't exist in " + target);
    }
  }
  for (const auto& coin : coins) {
    const std::string target = GetTargetDir(coin);
    // Rewritten in one step; the old content is there until the new one is.
    auto written = WriteCoinFile(ctx, coin, target, target == kLimbo, true);
    if (!written) {
      return perror::Fail(perror::ERROR_SAVE_COIN, "Failed to save coin " + Sn(coin) + ": " + written.error().Text());
    }
    if (!coin.OrigFilename.empty() && CoinOrigPath(coin) != *written) {
      if (auto ok = RemoveCoin(ctx, coin); !ok) return ok;
    }
  }
  return {};
}

perror::Result<> Wallet::PutInSuspect(const Ctx& ctx, std::span<Brisel> coins) const {
  ForgetReadFiles();
  std::vector<NewCoinFile> batch;
  batch.reserve(coins.size());
  FolderNames names(*this, coins.size());
  for (const auto& coin : coins) {
    if (names.CoinExists(ctx, coin, kSuspect)) {
      logger::L(ctx).Warnf("Coin %d:%d is already in Suspect, moving the old file to Trash", coin.Denomination,
                           coin.Sn);
      auto moved = files::RenameToFreeName(files::Current(), CoinPath(coin, kSuspect), Root() / kTrash,
                                           coin.GetIntName());
      if (!moved) {
        logger::L(ctx).Errorf("Failed to move coin %d:%d to Trash: %s", coin.Denomination, coin.Sn,
                              moved.error().Text());
        return perror::Fail(perror::ERROR_SAVE_COIN,
                            "Failed to move duplicated coin " + Sn(coin) + ". This operation is fatal");
      }
    }
    batch.push_back({&coin, kSuspect, true});
  }
  size_t placed = 0;
  auto ok = PlaceNewCoinFiles(ctx, batch, placed);
  for (size_t k = 0; k < placed; ++k) {
    coins[k].Folder = kSuspect;
    if (coins[k].OrigFilename.empty()) coins[k].OrigFilename = coins[k].GetIntName();
  }
  if (!ok) {
    return perror::Fail(perror::ERROR_SAVE_COIN,
                        "Failed to save coin " + Sn(coins[placed]) + ": " + ok.error().Text());
  }
  return {};
}

}  // namespace bd::wallets
