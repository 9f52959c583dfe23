#include <array>
#include <chrono>
#include <optional>
#include <vector>

#include "internal/config/config.h"
#include "internal/files/files.h"
#include "internal/utils/utils.h"
#include "internal/wallets/lock.h"
#include "internal/wallets/wallet.h"

// Balance, counts per denomination, folder statistics and the coin index,
// all from the names of the coin files: no coin file is opened here.
namespace bd::wallets {

void Wallet::CalcBalance() {
  // Every coin of a list has the list's denomination, so a list is worth
  // its length times that value: no record needs to be touched.
  uint64_t total = 0;
  for (const auto& [code, coins] : CoinsByDenomination) {
    total += coins.size() * brisel::GetBalancePartByDenominationCode(code);
  }
  Balance = total;
  BalanceFloat = utils::GetBalanceFloat(total);
}

perror::Result<> Wallet::UpdateContentsInDir(const Ctx& ctx, std::string_view dir, bool loadLimbo, bool index) {
  const auto& log = logger::L(ctx);
  auto& env = files::Current();
  const Path p = Root() / dir;
  auto there = env.Exists(p);
  if (there && !*there) {
    return perror::Fail(perror::ERROR_DIRECTORY_NOT_EXIST, "Directory " + p.string() + " not found");
  }
  auto names = env.List(p);
  if (!names) {
    return perror::Fail(perror::ERROR_FS_DRIVER_FAILED_TO_READ_FOLDER,
                        "Failed to read folder " + p.string() + ": " + names.error().Text());
  }
  const std::string folder(dir);
  const bool indexed = index && (folder == kBank || folder == kFracked || loadLimbo);
  // The names alone give the value; only folders of the index get records,
  // and those are made once all names are read, so that every list of the
  // index grows once, to its exact size.
  struct Entry {
    size_t name;
    brisel::IntName fields;
  };
  std::vector<Entry> entries;
  if (indexed) entries.reserve(names->size());
  // Counts per denomination are those of the index's folders, whether or
  // not the index is built.
  const bool counts = folder == kBank || folder == kFracked || loadLimbo;
  std::array<size_t, 256> perCode{};
  uint64_t value = 0;
  size_t counted = 0;
  for (size_t i = 0; i < names->size(); ++i) {
    const std::string& name = (*names)[i];
    if (files::IsTemporaryName(name)) continue;  // not a coin (yet)
    auto fields = brisel::ParseIntName(name);
    if (!fields) {
      log.Debugf("Skipping %s in %s: %s", name, folder, fields.error().Text());
      continue;
    }
    if (!fields->PriceRead) log.Warnf("Invalid price in %s, taking 0", name);
    value += brisel::GetBalancePartByDenominationCode(fields->Denomination);
    ++counted;
    if (counts) ++perCode[fields->Denomination];
    if (indexed) entries.push_back({i, *fields});
  }
  // A folder's value is what it holds now: read again (LoadLimbo reads
  // "Limbo" a second time), it is not counted twice.
  if (counted > 0 || AmountStats.contains(folder)) AmountStats[folder] = value;
  for (size_t code = 0; code < perCode.size(); ++code) {
    if (perCode[code] == 0) continue;
    const auto d = static_cast<uint8_t>(code);
    Denominations[d] += static_cast<int64_t>(perCode[code]);
    if (!indexed) continue;
    auto& list = CoinsByDenomination[d];
    list.reserve(list.size() + perCode[code]);
  }
  for (auto& e : entries) {
    Brisel coin = brisel::NewFromIntName(e.fields, std::move((*names)[e.name]));
    coin.Folder = folder;
    CoinsByDenomination[coin.Denomination].push_back(std::move(coin));
  }
  auto it = AmountStats.find(folder);
  AmountStatsFloat[folder] = utils::GetBalanceFloat(it == AmountStats.end() ? 0 : it->second);
  if (indexed) {
    CalcBalance();
  } else {
    // No index to count the value by: the value of the counts.
    uint64_t total = 0;
    for (const auto& [code, n] : Denominations) {
      total += static_cast<uint64_t>(n) * brisel::GetBalancePartByDenominationCode(code);
    }
    Balance = total;
    BalanceFloat = utils::GetBalanceFloat(total);
  }
  return {};
}

perror::Result<> Wallet::UpdateBalance(const Ctx& ctx) { return UpdateFromNames(ctx, true); }

perror::Result<> Wallet::UpdateTotals(const Ctx& ctx) { return UpdateFromNames(ctx, false); }

perror::Result<> Wallet::UpdateFromNames(const Ctx& ctx, bool index) {
  Balance = 0;
  BalanceFloat = 0;
  AmountStats.clear();
  for (uint8_t d : config::AllDenominations) {
    Denominations[d] = 0;
    CoinsByDenomination[d].clear();
  }
  for (const char* dir : {kBank, kFracked, kLimbo}) {
    if (auto ok = UpdateContentsInDir(ctx, dir, false, index); !ok) return ok;
  }
  return {};
}

perror::Result<> Wallet::LoadLimbo(const Ctx& ctx) { return UpdateContentsInDir(ctx, kLimbo, true); }

perror::Result<> Wallet::UpdateContents(const Ctx& ctx, bool index) {
  const auto& log = logger::L(ctx);
  // The balance and the log are compared only when both were read while no
  // other operation could file coins or write its line: under the wallet's
  // lock, held by this thread already or taken here without waiting.
  std::optional<WalletLock> quiet;
  const bool mine = HeldByThisThread(Name);
  if (!mine) quiet = TryLockWallet(Name, std::chrono::milliseconds::zero());
  if (auto ok = UpdateFromNames(ctx, index); !ok) {
    log.Errorf("Failed to update balance of wallet %s: %s", Name, ok.error().Text());
    return ok;
  }
  if (auto ok = LoadTransactions(ctx, mine || quiet.has_value()); !ok) {
    log.Errorf("Failed to load transactions of wallet %s: %s", Name, ok.error().Text());
    return ok;
  }
  return {};
}

}  // namespace bd::wallets
