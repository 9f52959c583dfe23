#include <chrono>
#include <optional>

#include "internal/config/config.h"
#include "internal/files/files.h"
#include "internal/utils/utils.h"
#include "internal/wallets/lock.h"
#include "internal/wallets/wallet.h"

// Balance, counts per denomination, folder statistics and the coin index,
// all from the names of the coin files: no coin file is opened here.
namespace bd::wallets {

void Wallet::CalcBalance() {
  uint64_t total = 0;
  for (const auto& [code, coins] : CoinsByDenomination) total += brisel::GetTotalAmount(coins);
  Balance = total;
  BalanceFloat = utils::GetBalanceFloat(total);
}

perror::Result<> Wallet::UpdateContentsInDir(const Ctx& ctx, std::string_view dir, bool loadLimbo) {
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
  const bool indexed = folder == kBank || folder == kFracked || loadLimbo;
  for (const auto& name : *names) {
    if (files::IsTemporaryName(name)) continue;  // not a coin (yet)
    auto parsed = brisel::NewFromIntName(name);
    if (!parsed) {
      log.Debugf("Skipping %s in %s: %s", name, folder, parsed.error().Text());
      continue;
    }
    if (!parsed->priceRead) log.Warnf("Invalid price in %s, taking 0", name);
    Brisel coin = std::move(parsed->coin);
    coin.Folder = folder;
    AmountStats[folder] += coin.GetValue();
    if (indexed) {
      ++Denominations[coin.Denomination];
      CoinsByDenomination[coin.Denomination].push_back(std::move(coin));
    }
  }
  auto it = AmountStats.find(folder);
  AmountStatsFloat[folder] = utils::GetBalanceFloat(it == AmountStats.end() ? 0 : it->second);
  CalcBalance();
  return {};
}

perror::Result<> Wallet::UpdateBalance(const Ctx& ctx) {
  Balance = 0;
  BalanceFloat = 0;
  AmountStats.clear();
  for (uint8_t d : config::AllDenominations) {
    Denominations[d] = 0;
    CoinsByDenomination[d].clear();
  }
  for (const char* dir : {kBank, kFracked, kLimbo}) {
    if (auto ok = UpdateContentsInDir(ctx, dir, false); !ok) return ok;
  }
  return {};
}

perror::Result<> Wallet::LoadLimbo(const Ctx& ctx) { return UpdateContentsInDir(ctx, kLimbo, true); }

perror::Result<> Wallet::UpdateContents(const Ctx& ctx) {
  const auto& log = logger::L(ctx);
  // The balance and the log are compared only when both were read while no
  // other operation could file coins or write its line: under the wallet's
  // lock, held by this thread already or taken here without waiting.
  std::optional<WalletLock> quiet;
  const bool mine = HeldByThisThread(Name);
  if (!mine) quiet = TryLockWallet(Name, std::chrono::milliseconds::zero());
  if (auto ok = UpdateBalance(ctx); !ok) {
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
