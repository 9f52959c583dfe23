#include "internal/wallets/refile.h"

#include "internal/wallets/lock.h"

namespace bd::wallets {

perror::Result<> RequireLocked(const Ctx& ctx, std::string_view name, std::string_view what) {
  if (HeldByThisThread(name)) return {};
  logger::L(ctx).Errorf("Wallet %s is not locked for %s", name, what);
  return perror::Fail(perror::ERROR_INTERNAL, "The wallet is not locked for " + std::string(what));
}

HeldNumbers NumbersOf(std::span<const Brisel> coins) {
  HeldNumbers held;
  for (const auto& c : coins) held[{c.Denomination, c.Sn}] = c.Ans;
  return held;
}

bool FileOne(const Ctx& ctx, const Wallet& wallet, Brisel& coin, bool keepLimbo, const brisel::NumberList* before) {
  const auto& log = logger::L(ctx);
  const bool changed = before != nullptr && *before != coin.Ans;
  const std::string target = Wallet::GetTargetDir(coin);
  std::span<Brisel> one(&coin, 1);
  perror::Result<> ok;
  if (changed && wallet.CoinPath(coin, target) == wallet.CoinOrigPath(coin)) {
    // Same grade folder, same letters: the coin's own file is in the way of
    // a move, and it is replaced whole instead.
    ok = wallet.UpdateCoins(ctx, one);
  } else {
    // A coin left where it lies would keep numbers the servers dropped: a
    // limbo-bound coin with new numbers goes into "Limbo", proposals and all,
    // where limbo recovery finds it.
    ok = wallet.UpdateStatusCommon(ctx, one, true, keepLimbo && !changed);
  }
  if (ok) return true;
  if (ok.error().CodeOr(0) == perror::ERROR_COIN_ALREADY_EXISTS) {
    if (changed) {
      log.Errorf("Coin %d:%d keeps its old numbers on disk: its name is taken in %s", coin.Denomination, coin.Sn,
                 target);
    } else {
      log.Debugf("coin %d is not moved", coin.Sn);
    }
    return !changed;
  }
  log.Errorf("Failed to move coin %d: %s", coin.Sn, ok.error().Text());
  return !changed;
}

void FileEach(const Ctx& ctx, const Wallet& wallet, std::span<Brisel> coins, bool keepLimbo,
              const HeldNumbers* held) {
  for (auto& coin : coins) {
    const brisel::NumberList* before = nullptr;
    if (held) {
      auto it = held->find({coin.Denomination, coin.Sn});
      if (it != held->end()) before = &it->second;
    }
    FileOne(ctx, wallet, coin, keepLimbo, before);
  }
}

}  // namespace bd::wallets
