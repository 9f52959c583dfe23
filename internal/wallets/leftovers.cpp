#include "internal/wallets/leftovers.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "internal/files/files.h"
#include "internal/wallets/lock.h"

namespace bd::wallets {

// In a namespace of their own: the package is compiled in batches of files.
namespace leftovers {
namespace {

// One coin file with its proposed numbers, and one without.
constexpr size_t kWithPansSize = 839;
constexpr size_t kPlainSize = 439;
// ".tmp-" and the six characters after the name a file was written for.
constexpr size_t kTemporaryTail = 11;

bool HoldsTheWalletsCoins(std::string_view folder) {
  return folder != kImport && folder != kExport && folder != kImported;
}

// Where the coins lie that the wallet still counts or may recover.
bool Live(std::string_view folder) {
  return folder == kBank || folder == kFracked || folder == kLimbo || folder == kSuspect;
}

size_t WholeSize(std::string_view folder) {
  return folder == kLimbo || folder == kSuspect ? kWithPansSize : kPlainSize;
}

struct Temporary {
  std::string folder;
  std::string name;    // the temporary file's
  std::string target;  // the name it was written for
};

// What the folders hold under coin names: the coins, per folder.
using Held = std::map<std::string, std::set<CoinKey>, std::less<>>;

bool IsHeld(const Held& held, std::string_view folder, const CoinKey& key) {
  for (const auto& [f, keys] : held) {
    if ((f == folder || Live(f)) && keys.contains(key)) return true;
  }
  return false;
}

// Whether the bytes are the whole file of the coin `key` for the folder.
bool IsWhole(const Ctx& ctx, std::span<const uint8_t> data, std::string_view folder, const CoinKey& key) {
  if (data.size() != WholeSize(folder)) return false;
  auto coins = brisel::NewFromBinary(ctx, data);
  return coins && coins->size() == 1 && coins->front().Denomination == key.first && coins->front().Sn == key.second;
}

class Sweep {
 public:
  Sweep(const Ctx& ctx, const Wallet& w) : ctx_(ctx), w_(w), log_(logger::L(ctx)) {}

  perror::Result<LeftoverSweep> Run() {
    ListFolders();
    std::vector<const Temporary*> finish, remove;
    for (const auto& t : temporaries_) {
      switch (Decide(t)) {
        case Verdict::kFinish: finish.push_back(&t); break;
        case Verdict::kRemove: remove.push_back(&t); break;
        case Verdict::kWait: break;
      }
    }
    Finish(finish, remove);
    for (const Temporary* t : remove) Remove(*t);
    if (failure_) return std::unexpected(*failure_);
    return done_;
  }

 private:
  enum class Verdict { kFinish, kRemove, kWait };

  void Fail(const perror::Error& e) {
    if (!failure_) failure_ = e;
  }

  void ListFolders() {
    auto& env = files::Current();
    for (const char* folder : kCoinFolders) {
      const Path dir = w_.Root() / folder;
      auto names = env.List(dir);
      if (!names) {
        // A wallet made by an older program may lack a folder.
        auto there = env.Exists(dir);
        if (there && !*there) continue;
        log_.Errorf("Failed to look for leftover files in %s: %s", dir.string(), names.error().Text());
        Fail(names.error());
        continue;
      }
      for (auto& name : *names) {
        if (files::IsTemporaryName(name)) {
          std::string target = name.substr(1, name.size() - 1 - kTemporaryTail);
          temporaries_.push_back({folder, std::move(name), std::move(target)});
        } else if (auto fields = brisel::ParseIntName(name)) {
          held_[folder].insert({fields->Denomination, fields->Sn});
        }
      }
    }
  }

  Verdict Decide(const Temporary& t) {
    const Path at = w_.Root() / t.folder / t.name;
    auto fields = brisel::ParseIntName(t.target);
    if (!HoldsTheWalletsCoins(t.folder) || !fields) {
      log_.Infof("Removing %s/%s: what an interrupted write left of a file that is no coin", t.folder, t.name);
      return Verdict::kRemove;
    }
    const CoinKey key{fields->Denomination, fields->Sn};
    if (IsHeld(held_, t.folder, key)) {
      log_.Infof("Removing %s/%s: coin %d:%d is in its file still, the write it belonged to did not finish",
                 t.folder, t.name, key.first, key.second);
      return Verdict::kRemove;
    }
    auto data = files::Current().Read(at);
    if (!data) {
      log_.Errorf("Failed to read the leftover file %s: %s", at.string(), data.error().Text());
      Fail(data.error());
      return Verdict::kWait;
    }
    if (!IsWhole(ctx_, *data, t.folder, key)) {
      log_.Warnf("Removing %s/%s: a torn copy of coin %d:%d (%d bytes)", t.folder, t.name, key.first, key.second,
                 static_cast<int64_t>(data->size()));
      return Verdict::kRemove;
    }
    // A second copy of the coin goes.
    held_[t.folder].insert(key);
    return Verdict::kFinish;
  }

  // Renames whole files in, their contents flushed first and their names
  // after; a file whose name was taken meanwhile is removed instead.
  void Finish(const std::vector<const Temporary*>& finish, std::vector<const Temporary*>& remove) {
    if (finish.empty()) return;
    auto& env = files::Current();
    if (auto ok = env.Sync(w_.Root()); !ok) {
      log_.Errorf("Failed to flush the leftover files of wallet %s: %s", w_.Name, ok.error().Text());
      Fail(ok.error());
      return;
    }
    size_t renamed = 0;
    for (const Temporary* t : finish) {
      const Path dir = w_.Root() / t->folder;
      if (auto ok = env.RenameNoReplace(dir / t->name, dir / t->target); !ok) {
        auto taken = env.Exists(dir / t->target);
        if (taken && *taken) {
          remove.push_back(t);
          continue;
        }
        log_.Errorf("Failed to finish the leftover file %s/%s: %s", t->folder, t->name, ok.error().Text());
        Fail(ok.error());
        continue;
      }
      log_.Infof("Finished %s/%s: the coin file an interrupted write left whole", t->folder, t->target);
      ++renamed;
    }
    if (renamed == 0) return;
    if (auto ok = env.Sync(w_.Root()); !ok) {
      log_.Errorf("Failed to flush the leftover files of wallet %s: %s", w_.Name, ok.error().Text());
      Fail(ok.error());
    }
    done_.Finished += renamed;
  }

  void Remove(const Temporary& t) {
    if (auto ok = files::Current().Remove(w_.Root() / t.folder / t.name); !ok) {
      log_.Errorf("Failed to remove the leftover file %s/%s: %s", t.folder, t.name, ok.error().Text());
      Fail(ok.error());
      return;
    }
    ++done_.Removed;
  }

  const Ctx& ctx_;
  const Wallet& w_;
  const logger::Ilogger& log_;
  std::vector<Temporary> temporaries_;
  Held held_;
  LeftoverSweep done_;
  std::optional<perror::Error> failure_;
};

// The wallet folders swept in this run, by path: a store in another root
// folder (a test's) is another wallet.
std::mutex sweptMu;
std::set<Path>& Swept() {
  static std::set<Path> swept;
  return swept;
}

}  // namespace
}  // namespace leftovers

perror::Result<LeftoverSweep> SweepLeftovers(const Ctx& ctx, const Wallet& w) {
  return leftovers::Sweep(ctx, w).Run();
}

void SweepOnFirstLock(std::string_view name) {
  if (!ValidateWalletName(name)) return;
  Wallet w;
  w.Name = std::string(name);
  const Path root = w.Root();
  {
    std::lock_guard lock(leftovers::sweptMu);
    if (leftovers::Swept().contains(root)) return;
  }
  // Only a wallet that is there is swept, and only a sweep that finished is
  // not repeated.
  auto there = files::Current().Exists(root);
  if (!there || !*there) return;
  const logger::Context ctx;
  auto swept = SweepLeftovers(ctx, w);
  if (!swept) return;
  if (swept->Finished + swept->Removed > 0) {
    logger::L(ctx).Infof("Wallet %s: %d coin files of an interrupted write finished, %d leftover files removed",
                         w.Name, static_cast<int64_t>(swept->Finished), static_cast<int64_t>(swept->Removed));
  }
  std::lock_guard lock(leftovers::sweptMu);
  leftovers::Swept().insert(root);
}

void SweepStore(const Ctx& ctx) {
  auto list = GetWallets(ctx);
  if (!list) {
    logger::L(ctx).Errorf("Failed to look for leftover files: %s", list.error().Text());
    return;
  }
  // Taking a wallet's lock sweeps it.
  for (const auto& w : *list) (void)LockWallet(w.Name);
}

}  // namespace bd::wallets
