/*
 * Keeps each coin of a wallet as one file and does the path building, lookup, reading, writing and
 * removal around it. Reading a folder lists it, parses the names and loads each accepted file into
 * the record made from its name. Saving one coin checks that its name is free, creates the file
 * and flushes; a batch is first staged under temporary names and renamed after a flush. Writes and
 * removals call ForgetReadFiles before they change the disk, because ReadAllCoinContents keeps
 * file bytes in readAsWritten_.
 */
#include <algorithm>

#include "internal/config/config.h"
#include "internal/files/files.h"
#include "internal/wallets/folder_names.h"
#include "internal/wallets/wallet.h"

// Single coin files of a wallet: where a coin's file is, whether it is
// there, reading, saving and removing it. A coin's place is its internal
// name, always rebuilt from the record, so a coin whose statuses changed is
// looked for under its new name.
namespace bd::wallets {

namespace {

std::string Sn(const Brisel& c) { return std::to_string(c.Sn); }

// The wallet's folder (Root()), made again only when the store folder or
// the wallet's name differs from the last one this thread made it for:
// every coin's path starts with it, and making it (three paths joined)
// cost more than the rest of the coin's path.
const Path& RootOf(const Wallet& w) {
  struct Made {
    bool kept = false;
    std::string store, name;
    Path root;
  };
  // One entry per thread, so no lock is needed. The returned reference points into it and holds
  // only until a later call on the same thread rebuilds it for another wallet or store.
  thread_local Made made;
  const auto sameStore = [&] { return config::ROOT_PATH.with([&](const std::string& s) { return s == made.store; }); };
  if (!made.kept || w.Name != made.name || !sameStore()) {
    made.store = config::ROOT_PATH.get();
    made.name = w.Name;
    made.root = w.Root();
    // A store folder set meanwhile: this one serves once.
    made.kept = sameStore();
  }
  return made.root;
}

}  // namespace

// Builds the path in one string with one allocation: "/w/A", "Bank" and "x" give "/w/A/Bank/x",
// the 2 in the reserve being the two slashes. Empty parts and outer slashes go to the path
// operator instead, because it has its own rules for them: an absolute right side replaces the
// left, and an empty folder must not leave a double slash.
Path JoinPath(const Path& root, std::string_view folder, const std::string& name) {
  if (root.empty() || folder.empty() || name.empty() || folder.front() == '/' || folder.back() == '/' ||
      name.front() == '/') {
    return root / folder / name;
  }
  std::string p;
  p.reserve(root.native().size() + folder.size() + name.size() + 2);
  p = root.native();
  if (p.back() != '/') p += '/';
  p += folder;
  p += '/';
  p += name;
  return Path(std::move(p));
}

Path Wallet::CoinPath(const Brisel& coin, std::string_view folder) const {
  return JoinPath(RootOf(*this), folder, coin.GetIntName());
}

Path Wallet::CoinCurrentPath(const Brisel& coin) const { return CoinPath(coin, coin.Folder); }

// Uses the file name the record carries, not one rebuilt from its statuses, so RemoveCoin still
// finds the old file after a status change has given the coin a new internal name.
Path Wallet::CoinOrigPath(const Brisel& coin) const {
  return JoinPath(RootOf(*this), coin.Folder, coin.OrigFilename);
}

// A failed lookup counts as not there. SaveNewCoinFile asks the file layer itself, so that an
// error is not taken for a free name.
bool Wallet::CoinExists(const Ctx&, const Brisel& coin, std::string_view folder) const {
  auto e = files::Current().Exists(CoinPath(coin, folder));
  return e && *e;
}

// Lists a folder at most once and keeps the outcome. A failed listing is kept as nullopt, so it is
// not tried again; the null result then sends Exists to the disk for each name.
const std::vector<std::string>* FolderNames::Listing(std::string_view folder) {
  if (!listed_) return nullptr;
  auto at = folders_.find(folder);
  if (at == folders_.end()) {
    auto names = files::Current().List(wallet_.Root() / folder);
    at = folders_.emplace(std::string(folder), names ? std::optional(std::move(*names)) : std::nullopt).first;
  }
  return at->second ? &*at->second : nullptr;
}

// A name missing from the listing is answered without touching the disk; a name found there is
// looked up again, since the file may have gone since. The binary search needs the listing sorted.
// A file that appears after the listing is reported as absent, so a caller about to create one
// must still refuse to overwrite.
perror::Result<bool> FolderNames::Exists(std::string_view folder, const std::string& name) {
  if (const auto* names = Listing(folder); names && !std::binary_search(names->begin(), names->end(), name)) {
    return false;
  }
  return files::Current().Exists(JoinPath(RootOf(wallet_), folder, name));
}

bool FolderNames::CoinExists(const Ctx&, const Brisel& coin, std::string_view folder) {
  auto e = Exists(folder, coin.GetIntName());
  return e && *e;
}

bool Wallet::CoinExistsInWallet(const Ctx& ctx, const Brisel& coin) const {
  FolderNames names(*this, 1);
  return CoinExistsInWallet(ctx, coin, names);
}

bool Wallet::CoinExistsInWallet(const Ctx& ctx, const Brisel& coin, FolderNames& names) const {
  for (const char* folder : {kSuspect, kBank, kFracked}) {
    if (names.CoinExists(ctx, coin, folder)) {
      logger::L(ctx).Warnf("Coin %d:%d already exists in %s", coin.Denomination, coin.Sn, folder);
      return true;
    }
  }
  return false;
}

bool Wallet::CoinExistsInTheWalletAndAuthentic(const Ctx& ctx, const Brisel& coin) const {
  return CoinExists(ctx, coin, kBank) || CoinExists(ctx, coin, kFracked);
}

std::string Wallet::GetTargetDir(const Brisel& coin) {
  switch (coin.GetGradeStatus()) {
    case config::COIN_STATUS_AUTHENTIC: return kBank;
    case config::COIN_STATUS_FRACKED: return kFracked;
    case config::COIN_STATUS_COUNTERFEIT: return kCounterfeit;
    case config::COIN_STATUS_LIMBO: return kLimbo;
    default: return kTrash;
  }
}

perror::Result<> Wallet::ReadCoin(const Ctx& ctx, Brisel& coin) const {
  brisel::Bytes held;
  return ReadCoinFrom(ctx, coin, CoinCurrentPath(coin), held);
}

// The record is changed only after the file has been read, parsed, found to hold exactly one coin
// and matched by serial number, so a failure leaves it as it was. The bytes go to held before
// parsing, for ReadAllCoinContents to compare. Fields not assigned at the end keep the caller's
// values.
perror::Result<> Wallet::ReadCoinFrom(const Ctx& ctx, Brisel& coin, const Path& p, brisel::Bytes& held) const {
  auto data = files::Current().Read(p);
  if (!data) {
    logger::L(ctx).Errorf("Failed to read coin %d:%d: %s", coin.Denomination, coin.Sn, data.error().Text());
    return perror::Fail(data.error());
  }
  held = std::move(*data);
  auto coins = brisel::NewFromBinary(ctx, held);
  if (!coins) return perror::Fail(coins.error());
  if (coins->size() != 1) {
    return perror::Fail(perror::ERROR_INTERNAL,
                        "The number of coins is not equal to one. It is " + std::to_string(coins->size()));
  }
  Brisel& f = coins->front();
  if (f.Sn != coin.Sn) {
    return perror::Fail(perror::ERROR_SN_MISMATCH, "Coin serial number in the filename " + Sn(coin) +
                                                       " differs from the one in the file " + Sn(f));
  }
  coin.Ans = std::move(f.Ans);
  coin.Pans = std::move(f.Pans);
  coin.Flags = f.Flags;
  coin.EncryptionType = f.EncryptionType;
  coin.ReceiptID = f.ReceiptID;
  coin.PasswordHash = f.PasswordHash;
  return {};
}

namespace {

// Every coin file of a folder that `take` accepts (by the fields of its
// name), read.
template <class Take>
perror::Result<FolderCoins> ReadFolder(const Ctx& ctx, const Wallet& w, std::string_view folder, Take take) {
  const auto& log = logger::L(ctx);
  const Path p = w.Root() / folder;
  auto names = files::Current().List(p);
  if (!names) {
    return perror::Fail(perror::ERROR_FS_DRIVER_FAILED_TO_READ_FOLDER,
                        "Failed to read folder " + p.string() + ": " + names.error().Text());
  }
  FolderCoins out;
  for (auto& name : *names) {
    if (files::IsTemporaryName(name)) continue;  // not a coin (yet)
    auto fields = brisel::ParseIntName(name);
    if (!fields) {
      log.Debugf("Skipping %s: %s", name, fields.error().Text());
      continue;
    }
    // Decided from the name alone, before the file is opened, so unwanted coins cost no read.
    if (!take(*fields)) continue;
    Brisel coin = brisel::NewFromIntName(*fields, std::move(name));
    coin.Folder = std::string(folder);
    if (auto ok = w.ReadCoin(ctx, coin); !ok) {
      log.Errorf("Failed to read coin %d:%d: %s", coin.Denomination, coin.Sn, ok.error().Text());
      // One unreadable coin does not fail the folder. ReadCoin left the record untouched, so its
      // value still comes from the name and is reported apart from the coins that were read.
      out.UnreadValue += coin.GetValue();
      continue;
    }
    out.Coins.push_back(std::move(coin));
  }
  return out;
}

}  // namespace

perror::Result<FolderCoins> Wallet::ReadCoinsInFolder(const Ctx& ctx, std::string_view folder) const {
  return ReadFolder(ctx, *this, folder, [](const brisel::IntName&) { return true; });
}

perror::Result<FolderCoins> Wallet::ReadCoinsInFolder(const Ctx& ctx, std::string_view folder,
                                                      const std::set<CoinKey>& wanted) const {
  return ReadFolder(ctx, *this, folder,
                    [&](const brisel::IntName& n) { return wanted.contains(CoinKey{n.Denomination, n.Sn}); });
}

// Unlike ReadFolder, this stops at the first coin that cannot be read; the coins before it keep
// the contents already loaded.
perror::Result<> Wallet::ReadAllCoinContents(const Ctx& ctx) {
  ForgetReadFiles();
  brisel::Bytes wanted;  // what each coin writes, in one buffer for all
  for (auto& [code, coins] : CoinsByDenomination) {
    for (auto& coin : coins) {
      Path p = CoinCurrentPath(coin);
      brisel::Bytes held;
      if (auto ok = ReadCoinFrom(ctx, coin, p, held); !ok) {
        logger::L(ctx).Warnf("Failed to read coin %d:%d: %s", coin.Denomination, coin.Sn, ok.error().Text());
        return perror::Fail(perror::ERROR_FILESYSTEM, "Failed to read coin: " + ok.error().Text());
      }
      coin.GetDataInto(wanted);
      // Remembered only when the file holds exactly the bytes the coin would write now; a file
      // that differs in any byte gets no entry.
      if (held == wanted) readAsWritten_.insert_or_assign(std::move(p).native(), std::move(held));
    }
  }
  return {};
}

// Does not flush: SaveCoin and SaveCoinWithPans call SyncFiles afterwards. With replace false, an
// existing file makes the write fail.
perror::Result<Path> Wallet::WriteCoinFile(const Ctx& ctx, const Brisel& coin, std::string_view folder,
                                           bool withPans, bool replace) const {
  auto& env = files::Current();
  ForgetReadFiles();
  const Path p = CoinPath(coin, folder);
  const brisel::Bytes data = withPans ? coin.GetDataWithPans() : coin.GetData();
  auto ok = replace ? env.WriteWhole(p, data, files::kFileMode) : env.CreateExclusive(p, data, files::kFileMode);
  if (!ok) {
    logger::L(ctx).Errorf("Failed to write coin %d:%d: %s", coin.Denomination, coin.Sn, ok.error().Text());
    return perror::Fail(ok.error());
  }
  return p;
}

// If the flush fails, the error is returned but the new file is not removed.
perror::Result<> Wallet::SaveCoin(const Ctx& ctx, const Brisel& coin, std::string_view folder) const {
  if (auto ok = SaveNewCoinFile(ctx, coin, folder, false); !ok) return ok;
  return SyncFiles(ctx);
}

perror::Result<> Wallet::SaveCoinWithPans(const Ctx& ctx, const Brisel& coin, std::string_view folder) const {
  if (auto ok = SaveNewCoinFile(ctx, coin, folder, true); !ok) return ok;
  return SyncFiles(ctx);
}

perror::Result<> Wallet::SyncFiles(const Ctx& ctx) const {
  if (auto ok = files::Current().Sync(Root()); !ok) {
    logger::L(ctx).Errorf("Failed to flush the files of wallet %s: %s", Name, ok.error().Text());
    return ok;
  }
  return {};
}

perror::Result<> Wallet::SaveGradedCoin(const Ctx& ctx, const Brisel& coin) const {
  return SaveCoin(ctx, coin, GetTargetDir(coin));
}

perror::Result<> Wallet::SaveNewCoinFile(const Ctx& ctx, const Brisel& coin, std::string_view folder,
                                         bool withPans) const {
  auto there = files::Current().Exists(CoinPath(coin, folder));
  if (!there) return perror::Fail(there.error());
  if (*there) return perror::Fail(perror::ERROR_COIN_ALREADY_EXISTS, "Coin " + Sn(coin) + " already exists");
  // Created exclusively: a file that appeared since the look is never
  // overwritten either.
  auto written = WriteCoinFile(ctx, coin, folder, withPans, false);
  if (!written) return perror::Fail(written.error());
  return {};
}

// Stages, flushes, renames and flushes again. The first failure ends its loop, so staged[i]
// belongs to batch[i] and placed counts coins from the front of the batch. With five coins of
// which the fourth already exists, three are staged and renamed, placed is 3 and the error is
// returned as well. Callers must therefore read placed even on failure.
perror::Result<> Wallet::PlaceNewCoinFiles(const Ctx& ctx, std::span<const NewCoinFile> batch, size_t& placed) const {
  auto& env = files::Current();
  const auto& log = logger::L(ctx);
  ForgetReadFiles();
  placed = 0;
  perror::Result<> failure;
  std::vector<Path> staged;
  staged.reserve(batch.size());
  auto drop = [&](size_t from) {
    // A temporary file that stays is no coin: the sweep of leftovers removes it.
    for (size_t k = from; k < staged.size(); ++k) (void)env.Remove(staged[k]);
    staged.resize(std::min(from, staged.size()));
  };
  FolderNames names(*this, batch.size());
  for (const auto& f : batch) {
    const Brisel& coin = *f.coin;
    const Path target = CoinPath(coin, f.folder);
    // Two entries with the same folder and name both pass this look, as neither has its final name
    // yet; the rename without replacing stops the second.
    auto there = names.Exists(f.folder, coin.GetIntName());
    if (!there) {
      failure = perror::Fail(there.error());
      break;
    }
    if (*there) {
      failure = perror::Fail(perror::ERROR_COIN_ALREADY_EXISTS, "Coin " + Sn(coin) + " already exists");
      break;
    }
    const brisel::Bytes data = f.withPans ? coin.GetDataWithPans() : coin.GetData();
    auto tmp = env.CreateTemporary(target, data, files::kFileMode);
    if (!tmp) {
      log.Errorf("Failed to write coin %d:%d: %s", coin.Denomination, coin.Sn, tmp.error().Text());
      failure = perror::Fail(tmp.error());
      break;
    }
    staged.push_back(std::move(*tmp));
  }
  // An empty batch ends here as a success, a failure at the first coin with its error.
  if (staged.empty()) return failure;
  // The contents are on disk before any file takes its name.
  if (auto ok = SyncFiles(ctx); !ok) {
    drop(0);
    return ok;
  }
  size_t named = 0;
  for (; named < staged.size(); ++named) {
    const Brisel& coin = *batch[named].coin;
    if (auto ok = env.RenameNoReplace(staged[named], CoinPath(coin, batch[named].folder)); !ok) {
      log.Errorf("Failed to write coin %d:%d: %s", coin.Denomination, coin.Sn, ok.error().Text());
      failure = perror::Fail(ok.error());
      break;
    }
  }
  // If the rename at index 2 fails, files 0 and 1 stay and the temporary files from 2 on are
  // removed; when all were renamed this does nothing.
  drop(named);
  if (named == 0) return failure;
  // And the names are on disk before the caller removes any old file.
  if (auto ok = SyncFiles(ctx); !ok) return ok;
  // Set only after the second flush. If that flush fails, placed stays 0 although the files have
  // their names, so the caller must not take the new files as stored.
  placed = named;
  return failure;
}

perror::Result<> Wallet::RemoveCoin(const Ctx& ctx, const Brisel& coin) const {
  // Without a folder and a file name the path would be a folder itself.
  if (coin.Folder.empty() || coin.OrigFilename.empty()) {
    return perror::Fail(perror::ERROR_COIN_INVALID_LOCATION, "Failed to remove coin " + Sn(coin) + ": no file");
  }
  ForgetReadFiles();
  if (auto ok = files::Current().Remove(CoinOrigPath(coin)); !ok) {
    logger::L(ctx).Errorf("Failed to remove coin %d:%d: %s", coin.Denomination, coin.Sn, ok.error().Text());
    return perror::Fail(perror::ERROR_COIN_INVALID_LOCATION,
                        "Failed to remove coin " + Sn(coin) + ": " + ok.error().Text());
  }
  return {};
}

// Removes the file under the coin's rebuilt name in the given folder, whatever folder the record
// holds, and hands the file layer's error back unchanged.
perror::Result<> Wallet::RemoveDupCoin(const Ctx&, const Brisel& coin, std::string_view folder) const {
  ForgetReadFiles();
  return files::Current().Remove(CoinPath(coin, folder));
}

}  // namespace bd::wallets
