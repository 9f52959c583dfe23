#include "internal/packet/encryption_coin.h"

#include "internal/config/config.h"
#include "internal/wallets/in_flight.h"

namespace bd::packet {

namespace {

// A record of its own for the chosen coin, so that reading its file fills
// this copy and not the wallet's index.
brisel::Brisel Chosen(const brisel::Brisel& indexed) {
  brisel::Brisel coin = brisel::NewFromData(indexed.CoinID, indexed.Denomination, indexed.Sn, indexed.PownString);
  coin.SetAns(indexed.Ans);
  coin.SetFolder(indexed.Folder);
  // Both are part of the file's name, which the coin's numbers are read by.
  coin.Price = indexed.Price;
  coin.GroupName = indexed.GroupName;
  return coin;
}

// A coin that may key requests: in "Bank" (the index holds no coin in
// flight any more) and not one the servers refused.
bool CanKey(const brisel::Brisel& c, const std::set<wallets::CoinKey>& refused) {
  return c.Folder == wallets::kBank && !refused.contains({c.Denomination, c.Sn});
}

const brisel::Brisel* Cached(const wallets::Wallet& w, const wallets::CachedEncryption& cached,
                             const std::set<wallets::CoinKey>& refused) {
  auto list = w.CoinsByDenomination.find(cached.Denomination);
  if (list == w.CoinsByDenomination.end()) return nullptr;
  for (const auto& c : list->second) {
    if (c.Sn == cached.Sn) return CanKey(c, refused) ? &c : nullptr;
  }
  return nullptr;
}

const brisel::Brisel* First(const wallets::Wallet& w, const std::set<wallets::CoinKey>& refused) {
  for (const auto& [denomination, coins] : w.CoinsByDenomination) {
    for (const auto& c : coins) {
      if (CanKey(c, refused)) return &c;
    }
  }
  return nullptr;
}

}  // namespace

perror::Result<std::optional<brisel::Brisel>> GetEncryptionCoin(const logger::Context& ctx,
                                                                const std::set<wallets::CoinKey>& refused) {
  const auto& log = logger::L(ctx);
  if (config::ENCRYPTION_DISABLED.load()) return std::nullopt;

  auto wallet = wallets::Load(ctx, wallets::kDefaultWallet, false);
  if (!wallet) {
    log.Debugf("Failed to load wallet %s: %s", wallets::kDefaultWallet, wallet.error().Text());
    return std::unexpected(wallet.error());
  }
  if (auto ok = wallet->UpdateBalance(ctx); !ok) return std::unexpected(ok.error());
  if (wallet->Balance == 0) {
    log.Debugf("Wallet %s is empty: requests go unencrypted", wallets::kDefaultWallet);
    return std::nullopt;
  }

  // Coins in flight are out of the index from here on.
  wallets::SetAsideInFlight(ctx, *wallet);

  const wallets::CachedEncryption cached = wallet->GetCachedEncryption(ctx);
  const brisel::Brisel* pick = Cached(*wallet, cached, refused);
  if (pick == nullptr) {
    pick = First(*wallet, refused);
    if (pick == nullptr) return perror::Fail(perror::ERROR_INTERNAL, "No encryption coin found");
    if (auto ok = wallet->SaveCachedEncryption(ctx, pick->Denomination, pick->Sn); !ok) {
      log.Errorf("Failed to save encryption coin: %x:%d: %s", pick->Denomination, pick->Sn, ok.error().Text());
      return std::unexpected(ok.error());
    }
  }
  brisel::Brisel coin = Chosen(*pick);
  if (auto ok = wallet->ReadCoin(ctx, coin); !ok) return std::unexpected(ok.error());
  log.Debugf("Encryption coin %x:%d", coin.Denomination, coin.Sn);
  return coin;
}

}  // namespace bd::packet
